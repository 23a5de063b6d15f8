#include "Pellory/ui/style/AppearanceController.h"

#include <QApplication>
#include <QEvent>
#include <QIcon>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QProxyStyle>
#include <QStyle>
#include <QStyleOption>
#include <QWidget>
#include <string>
#include <utility>

#include "CoreKit/logs/DiagnosticLog.h"
#include "CoreKit/settings/AppSettings.h"
#include "Pellory/ui/icons/AppIconView.h"

namespace pellory {

namespace {

// The colours that differ between the light and the dark look; the rest derive from them.
struct Scheme {
    QColor window, base, text, alternateBase, toolTipBase, button;
    QColor light, midlight, mid, dark, shadow;
    QColor highlight, link, linkVisited;
};

QColor withAlpha(QColor color, int alpha) {
    color.setAlpha(alpha);
    return color;
}

QPalette palette(const Scheme& scheme) {
    QPalette palette;
    palette.setColor(QPalette::Window, scheme.window);
    palette.setColor(QPalette::WindowText, scheme.text);
    palette.setColor(QPalette::Base, scheme.base);
    palette.setColor(QPalette::AlternateBase, scheme.alternateBase);
    palette.setColor(QPalette::ToolTipBase, scheme.toolTipBase);
    palette.setColor(QPalette::ToolTipText, scheme.text);
    palette.setColor(QPalette::PlaceholderText, withAlpha(scheme.text, 128));
    palette.setColor(QPalette::Text, scheme.text);
    palette.setColor(QPalette::Button, scheme.button);
    palette.setColor(QPalette::ButtonText, scheme.text);
    palette.setColor(QPalette::BrightText, Qt::white);
    palette.setColor(QPalette::Light, scheme.light);
    palette.setColor(QPalette::Midlight, scheme.midlight);
    palette.setColor(QPalette::Mid, scheme.mid);
    palette.setColor(QPalette::Dark, scheme.dark);
    palette.setColor(QPalette::Shadow, scheme.shadow);
    palette.setColor(QPalette::Highlight, scheme.highlight);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, scheme.link);
    palette.setColor(QPalette::LinkVisited, scheme.linkVisited);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, withAlpha(scheme.text, 100));
    return palette;
}

QPalette lightPalette() {
    const QColor window(239, 239, 239), base(255, 255, 255);
    return palette({window, base, QColor(0, 0, 0), QColor(245, 245, 245), base, window, QColor(255, 255, 255),
                    QColor(202, 202, 202), QColor(184, 184, 184), QColor(159, 159, 159), QColor(118, 118, 118),
                    QColor(48, 140, 198), QColor(0, 0, 255), QColor(255, 0, 255)});
}

QPalette darkPalette() {
    return palette({QColor(45, 45, 45), QColor(30, 30, 30), QColor(235, 235, 235), QColor(38, 38, 38),
                    QColor(60, 60, 60), QColor(60, 60, 60), QColor(80, 80, 80), QColor(70, 70, 70), QColor(55, 55, 55),
                    QColor(25, 25, 25), QColor(0, 0, 0), QColor(42, 130, 218), QColor(90, 160, 255),
                    QColor(200, 130, 255)});
}

// Fusion outlines check boxes and radio buttons in a shade of the window colour, which all but
// vanishes on a dark window: there an outline in the text's colour goes round them.
class VisibleIndicatorsStyle final : public QProxyStyle {
public:
    VisibleIndicatorsStyle() : QProxyStyle(QStringLiteral("Fusion")) {}

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        if ((element != PE_IndicatorCheckBox && element != PE_IndicatorRadioButton) || !option || !painter) return;
        if (option->palette.color(QPalette::Window).lightness() >= 128) return;
        QColor edge = option->palette.color(QPalette::WindowText);
        edge.setAlpha(option->state & State_Enabled ? 150 : 70);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(edge, 1));
        painter->setBrush(Qt::NoBrush);
        const QRectF box = QRectF(option->rect).adjusted(0.5, 0.5, -1.5, -1.5);
        if (element == PE_IndicatorRadioButton)
            painter->drawEllipse(box);
        else
            painter->drawRoundedRect(box, 2, 2);
        painter->restore();
    }
};

platform::ColorScheme desktopWindowScheme() {
    return platform::windowColorScheme(platform::currentDesktopAppearance());
}

// Qt passes a new application palette on to widgets only once its event loop runs; a look
// applied before that (at launch, or from a test) must reach the widgets that exist already.
// Telling a widget twice changes nothing.
void tellEveryWidget() {
    QEvent event(QEvent::ApplicationPaletteChange);
    for (QWidget* widget : QApplication::allWidgets()) QApplication::sendEvent(widget, &event);
}

}  // namespace

AppearanceController::AppearanceController(DiagnosticLog& log, DesktopScheme desktopScheme)
    : log_(log), desktopScheme_(desktopScheme ? std::move(desktopScheme) : DesktopScheme(desktopWindowScheme)) {}

void AppearanceController::setLook(AppAppearance appearance, platform::ColorScheme desktop) {
    // Qt of this age does not follow a desktop set dark: the dark look is ours to apply.
    if (appearance == AppAppearance::system && desktop == platform::ColorScheme::dark) appearance = AppAppearance::dark;
    if (appearance == AppAppearance::system) {
        if (!platformStyle_.isEmpty()) QApplication::setStyle(platformStyle_);
        // An empty palette resolves to the platform theme's, or else the style's own.
        QApplication::setPalette(QPalette());
        tellEveryWidget();
        return;
    }
    if (platformStyle_.isEmpty()) platformStyle_ = QApplication::style()->name();
    // Fusion draws every role of the palette; platform styles may ignore some.
    if (!dynamic_cast<VisibleIndicatorsStyle*>(QApplication::style()))
        QApplication::setStyle(new VisibleIndicatorsStyle);
    QApplication::setPalette(appearance == AppAppearance::dark ? darkPalette() : lightPalette());
    tellEveryWidget();
}

void AppearanceController::follow(const std::shared_ptr<AppSettings>& settings) {
    apply(settings->appearance());
    setWindowIcon(settings->menuBarIconStyle());
    following_ =
        settings->changed.connect([this, weak = std::weak_ptr<AppSettings>(settings)](AppSettings::Setting which) {
            auto held = weak.lock();
            if (!held) return;
            if (which == AppSettings::Setting::appearance) apply(held->appearance());
            if (which == AppSettings::Setting::menuBarIconStyle) setWindowIcon(held->menuBarIconStyle());
        });
}

void AppearanceController::setWindowIcon(MenuBarIconStyle style) {
    if (windowIconStyle_ == style) return;
    windowIconStyle_ = style;
    QIcon icon;
    for (const int size : {16, 32, 48, 64, 128})
        icon.addPixmap(QPixmap::fromImage(renderAppIcon(style, size)));
    QApplication::setWindowIcon(icon);
}

void AppearanceController::apply(AppAppearance appearance) {
    // The first time, "Match System" may still mean the dark look.
    if (current_ == appearance && hasApplied_) return;
    setLook(appearance, appearance == AppAppearance::system ? desktopScheme_() : platform::ColorScheme::unknown);
    hasApplied_ = true;
    if (current_ == appearance) return;
    current_ = appearance;
    log_.note("appearance", "set to " + std::string(rawValue(appearance)));
}

void AppearanceController::followDesktop(const std::filesystem::path& configHome) {
    desktopWatches_.clear();
    // GTK reads its 4.0 settings before its 3.0 ones; a folder that does not exist is not watched.
    for (const char* folder : {"gtk-4.0", "gtk-3.0"})
        if (auto watch =
                platform::FileChangeWatch::start(configHome / folder / "settings.ini",
                                                 "com.veskor.pellory.appearance.watch", [this] { desktopChanged(); }))
            desktopWatches_.push_back(std::move(watch));
}

void AppearanceController::desktopChanged() {
    desktopReadings_.ask([scheme = desktopScheme_] { return scheme(); },
                         [this](platform::ColorScheme desktop) {
                             if (hasApplied_ && current_ == AppAppearance::system)
                                 setLook(AppAppearance::system, desktop);
                         });
}

}  // namespace pellory
