#include "Pellory/ui/AppearanceController.h"

#include <QApplication>
#include <QPalette>
#include <QStyle>
#include <string>

#include "CoreKit/DiagnosticLog.h"

namespace pellory::AppearanceController {

namespace {

struct State {
    AppAppearance current = AppAppearance::system;
    // The style the platform chose, put back when the user goes back to the system's look.
    QString platformStyle;
};

State& state() {
    static State instance;
    return instance;
}

QPalette lightPalette() {
    QPalette palette;
    const QColor window(239, 239, 239), base(255, 255, 255), text(0, 0, 0);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, QColor(245, 245, 245));
    palette.setColor(QPalette::ToolTipBase, base);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, QColor(0, 0, 0, 128));
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, window);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, Qt::white);
    palette.setColor(QPalette::Light, Qt::white);
    palette.setColor(QPalette::Midlight, QColor(202, 202, 202));
    palette.setColor(QPalette::Mid, QColor(184, 184, 184));
    palette.setColor(QPalette::Dark, QColor(159, 159, 159));
    palette.setColor(QPalette::Shadow, QColor(118, 118, 118));
    palette.setColor(QPalette::Highlight, QColor(48, 140, 198));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, QColor(0, 0, 255));
    palette.setColor(QPalette::LinkVisited, QColor(255, 0, 255));
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, QColor(0, 0, 0, 100));
    return palette;
}

QPalette darkPalette() {
    QPalette palette;
    const QColor window(45, 45, 45), base(30, 30, 30), text(235, 235, 235);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, QColor(38, 38, 38));
    palette.setColor(QPalette::ToolTipBase, QColor(60, 60, 60));
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, QColor(235, 235, 235, 128));
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, QColor(60, 60, 60));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, Qt::white);
    palette.setColor(QPalette::Light, QColor(80, 80, 80));
    palette.setColor(QPalette::Midlight, QColor(70, 70, 70));
    palette.setColor(QPalette::Mid, QColor(55, 55, 55));
    palette.setColor(QPalette::Dark, QColor(25, 25, 25));
    palette.setColor(QPalette::Shadow, QColor(0, 0, 0));
    palette.setColor(QPalette::Highlight, QColor(42, 130, 218));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, QColor(90, 160, 255));
    palette.setColor(QPalette::LinkVisited, QColor(200, 130, 255));
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, QColor(235, 235, 235, 100));
    return palette;
}

void setLook(AppAppearance appearance) {
    State& current = state();
    if (appearance == AppAppearance::system) {
        if (!current.platformStyle.isEmpty()) QApplication::setStyle(current.platformStyle);
        // An empty palette resolves to the platform theme's, or else the style's own.
        QApplication::setPalette(QPalette());
        return;
    }
    if (current.platformStyle.isEmpty()) current.platformStyle = QApplication::style()->name();
    // Fusion draws every role of the palette; platform styles may ignore some.
    if (QApplication::style()->name().compare(QStringLiteral("fusion"), Qt::CaseInsensitive) != 0)
        QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication::setPalette(appearance == AppAppearance::dark ? darkPalette() : lightPalette());
}

}  // namespace

void apply(AppAppearance appearance) { apply(appearance, DiagnosticLog::shared()); }

void apply(AppAppearance appearance, DiagnosticLog& log) {
    if (state().current == appearance) return;
    setLook(appearance);
    state().current = appearance;
    log.note("appearance", "set to " + std::string(rawValue(appearance)));
}

AppAppearance current() { return state().current; }

}  // namespace pellory::AppearanceController
