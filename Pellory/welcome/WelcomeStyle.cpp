#include "Pellory/welcome/WelcomeStyle.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPalette>

#include "Pellory/ui/Symbols.h"

namespace pellory::WelcomeStyle {

QFont font(Font style) {
    QFont result = QApplication::font();
    const double base = result.pointSizeF() > 0 ? result.pointSizeF() : 10.0;
    switch (style) {
    case Font::largeTitle:
        result.setPointSizeF(base * 2.0);
        result.setWeight(QFont::DemiBold);
        break;
    case Font::title3: result.setPointSizeF(base * 1.15); break;
    case Font::headline: result.setWeight(QFont::DemiBold); break;
    case Font::body: break;
    case Font::callout: result.setPointSizeF(base * 0.92); break;
    }
    return result;
}

void setTextColour(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    widget->setPalette(palette);
}

void apply(QLabel* label, Font style, bool isSecondary) {
    label->setFont(font(style));
    if (isSecondary) setTextColour(label, secondary(label));
}

QColor accent(const QWidget* widget) { return widget->palette().color(QPalette::Highlight); }

QColor secondary(const QWidget* widget) { return widget->palette().color(QPalette::PlaceholderText); }

QColor green() { return {52, 199, 89}; }

QColor orange() { return {255, 149, 0}; }

QPixmap symbol(std::string_view name, int size, const QColor& colour, double scale) {
    QPixmap pixmap = Symbols::icon(name).pixmap(QSize(size, size), scale);
    if (pixmap.isNull()) return pixmap;
    // Symbols are drawn as shapes; only their coverage is kept, in the wanted colour.
    QPainter painter(&pixmap);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), colour);
    return pixmap;
}

QLabel* wrappingLabel(const QString& text, Font style, bool isSecondary, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    apply(label, style, isSecondary);
    return label;
}

}  // namespace pellory::WelcomeStyle
