#include "Pellory/controls/ControlStyle.h"

#include <QApplication>
#include <QPalette>
#include <QWidget>
#include <algorithm>

namespace pellory::ControlStyle {

namespace {

// Relative to a 13-point body: callout 12, caption 10.
QFont scaled(const QFont& body, double factor) {
    QFont font = body;
    if (body.pointSizeF() > 0)
        font.setPointSizeF(body.pointSizeF() * factor);
    else
        font.setPixelSize(std::max(1, static_cast<int>(body.pixelSize() * factor + 0.5)));
    return font;
}

void setTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) palette.setColor(role, color);
    widget->setPalette(palette);
}

}  // namespace

QFont callout(const QFont& body) { return scaled(body, 12.0 / 13.0); }

QFont caption(const QFont& body) { return scaled(body, 10.0 / 13.0); }

QColor warningColor() { return QColor(255, 149, 0); }

void setSecondary(QWidget* widget, bool secondary) {
    const QPalette standard = QApplication::palette(widget);
    if (secondary) {
        setTextColor(widget, standard.color(QPalette::PlaceholderText));
        return;
    }
    QPalette palette = widget->palette();
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(role, standard.color(role));
    widget->setPalette(palette);
}

void setWarning(QWidget* widget) { setTextColor(widget, warningColor()); }

}  // namespace pellory::ControlStyle
