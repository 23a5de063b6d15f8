#include "Pellory/ui/style/TextStyle.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QPixmapCache>
#include <QWidget>
#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "Pellory/ui/icons/Symbols.h"

namespace pellory::TextStyle {

namespace {

// In the proportions of the platform's text styles to its 13-point body.
struct Metrics {
    Style style;
    double scale;
    std::optional<QFont::Weight> weight;
};

constexpr std::array<Metrics, 7> table{{
    {Style::largeTitle, 2.0, QFont::DemiBold},
    {Style::title2, 17.0 / 13.0, QFont::DemiBold},
    {Style::title3, 1.15, std::nullopt},
    {Style::headline, 1.0, QFont::DemiBold},
    {Style::body, 1.0, std::nullopt},
    {Style::callout, 12.0 / 13.0, std::nullopt},
    {Style::caption, 10.0 / 13.0, std::nullopt},
}};

const Metrics& metrics(Style style) { return *std::ranges::find(table, style, &Metrics::style); }

// Desktops give the font in points or, rarely, in pixels; the size keeps its unit.
void setSize(QFont& font, const QFont& body, double scale) {
    if (body.pointSizeF() > 0)
        font.setPointSizeF(body.pointSizeF() * scale);
    else if (body.pixelSize() > 0)
        font.setPixelSize(std::max(1, static_cast<int>(std::lround(body.pixelSize() * scale))));
}

QFont styled(QFont font, Style style, const QFont& body) {
    const Metrics& chosen = metrics(style);
    setSize(font, body, chosen.scale);
    if (chosen.weight) font.setWeight(*chosen.weight);
    return font;
}

constexpr std::array textRoles{QPalette::WindowText, QPalette::Text, QPalette::ButtonText};

}  // namespace

QFont font(Style style, const QFont& body) { return styled(body, style, body); }

void apply(QWidget* widget, Style style) { widget->setFont(styled(widget->font(), style, QApplication::font())); }

QColor secondary(const QWidget* widget) { return widget->palette().color(QPalette::PlaceholderText); }

QColor accent(const QWidget* widget) { return widget->palette().color(QPalette::Highlight); }

QColor green() { return {52, 199, 89}; }

QColor orange() { return {255, 149, 0}; }

void setTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    for (auto role : textRoles) palette.setColor(role, color);
    widget->setPalette(palette);
}

namespace {

constexpr const char* secondaryProperty = "pellorySecondaryText";
constexpr const char* followerProperty = "pellorySecondaryFollower";

void applySecondary(QWidget* widget) {
    const QPalette standard = QApplication::palette(widget);
    const bool secondary = widget->property(secondaryProperty).toBool();
    QPalette palette = widget->palette();
    for (auto role : textRoles)
        palette.setColor(role, secondary ? standard.color(QPalette::PlaceholderText) : standard.color(role));
    widget->setPalette(palette);
}

// A colour set on a widget no longer follows the application's palette, so the secondary
// colour is taken again whenever the appearance changes.
class SecondaryFollower final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Qt tells a window of a new application palette and its children only of their own
        // palette's change, so both count. Applying the colour again changes nothing further.
        if ((event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::PaletteChange) &&
            watched->isWidgetType())
            applySecondary(static_cast<QWidget*>(watched));
        return false;
    }
};

}  // namespace

void setSecondary(QWidget* widget, bool secondary) {
    widget->setProperty(secondaryProperty, secondary);
    // Without moc, findChild cannot tell our follower from other children: a property marks it.
    if (!widget->property(followerProperty).toBool()) {
        widget->setProperty(followerProperty, true);
        widget->installEventFilter(new SecondaryFollower(widget));
    }
    applySecondary(widget);
}

void setWarning(QWidget* widget) { setTextColor(widget, orange()); }

QPixmap symbol(std::string_view name, int size, const QColor& color, double scale) {
    // Labels across a window show the same symbols at the same sizes: each is drawn once.
    const QString key = QStringLiteral("pellory-symbol:%1:%2:%3:%4")
                            .arg(text(name))
                            .arg(size)
                            .arg(quint64(color.rgba64()), 16, 16, QLatin1Char('0'))
                            .arg(scale);
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap)) return pixmap;
    pixmap = Symbols::icon(name).pixmap(QSize(size, size), scale);
    if (pixmap.isNull()) return pixmap;
    {
        // Filling the coverage rather than drawing in the colour keeps a translucent colour even
        // where a symbol's strokes overlap.
        QPainter painter(&pixmap);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(pixmap.rect(), color);
    }
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

namespace {

constexpr const char* symbolNameProperty = "pellorySymbol";
constexpr const char* symbolSizeProperty = "pellorySymbolSize";
constexpr const char* symbolRoleProperty = "pellorySymbolRole";
constexpr const char* symbolTintProperty = "pellorySymbolTint";
constexpr const char* symbolFollowerProperty = "pellorySymbolFollower";

void drawSymbol(QLabel* label) {
    const QByteArray name = label->property(symbolNameProperty).toString().toUtf8();
    const int size = label->property(symbolSizeProperty).toInt();
    QColor color = label->property(symbolTintProperty).value<QColor>();
    if (!color.isValid())
        color = label->palette().color(static_cast<QPalette::ColorRole>(label->property(symbolRoleProperty).toInt()));
    label->setPixmap(symbol(std::string_view(name.constData(), static_cast<std::size_t>(name.size())), size, color,
                            label->devicePixelRatioF()));
}

// A pixmap keeps the colour it was drawn in. PaletteChange comes once the label has resolved a
// new palette, whether the application's or a parent's changed.
class SymbolFollower final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::PaletteChange && watched->isWidgetType())
            drawSymbol(static_cast<QLabel*>(watched));
        return false;
    }
};

void follow(QLabel* label, std::string_view name, int size) {
    label->setProperty(symbolNameProperty, text(name));
    label->setProperty(symbolSizeProperty, size);
    if (!label->property(symbolFollowerProperty).toBool()) {
        label->setProperty(symbolFollowerProperty, true);
        label->installEventFilter(new SymbolFollower(label));
    }
    drawSymbol(label);
}

}  // namespace

void showSymbol(QLabel* label, std::string_view name, int size, QPalette::ColorRole role) {
    label->setProperty(symbolRoleProperty, static_cast<int>(role));
    label->setProperty(symbolTintProperty, QColor());
    follow(label, name, size);
}

void showSymbol(QLabel* label, std::string_view name, int size, const QColor& tint) {
    label->setProperty(symbolRoleProperty, static_cast<int>(QPalette::WindowText));
    label->setProperty(symbolTintProperty, tint);
    follow(label, name, size);
}

}  // namespace pellory::TextStyle
