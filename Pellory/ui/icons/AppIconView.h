#pragma once
// The application icon: a blue squircle tile with the mark, the gestures symbol or the command
// symbol, following the tray icon style.
#include <QImage>
#include <QPainterPath>
#include <QRectF>
#include <QWidget>

#include "CoreKit/settings/MenuBarIconStyle.h"

class QPainter;

namespace pellory {

namespace SquircleShape {
// The superellipse |x/a|^n + |y/b|^n = 1 inscribed in `rect`: a closed polygon of 240 steps
// starting at the middle of the right edge and turning towards the bottom (y down).
QPainterPath path(const QRectF& rect, double exponent);
}  // namespace SquircleShape

namespace PelloryMark {
// The tilted beam resting on a triangle, scaled to `rect` (y down), one path filled non-zero.
QPainterPath path(const QRectF& rect);
}  // namespace PelloryMark

// The tile's drop shadow for an icon of `size`: black at `opacity`, blurred by `radius` and moved
// down by `offsetY`.
struct AppIconShadow {
    double opacity = 0;
    double radius = 0;
    double offsetY = 0;
};
AppIconShadow appIconShadow(double size);

// Draws the icon into the square (0, 0, size, size) of the painter.
void paintAppIcon(QPainter& painter, MenuBarIconStyle style, double size);

// The icon drawn into a square image of `size` device-independent pixels; room for its
// shadow is not added: the image is exactly size × size at the given scale.
QImage renderAppIcon(MenuBarIconStyle style, double size, double scale = 1.0);

class AppIconView : public QWidget {
public:
    AppIconView(MenuBarIconStyle style, double size, QWidget* parent = nullptr);
    void setStyle(MenuBarIconStyle style);
    MenuBarIconStyle style() const { return style_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    MenuBarIconStyle style_;
    double size_;
};

}  // namespace pellory
