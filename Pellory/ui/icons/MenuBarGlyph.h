#pragma once
// The program's own tray glyph: a tilted bar resting on a triangle, outline or filled, drawn at
// any resolution. Ink is black; the tray icon tints it for the panel.
#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPointF>
#include <QSizeF>

class QPainter;

namespace pellory::MenuBarGlyph {

inline constexpr double width = 18;
inline constexpr double height = 16;

// Where the parts go for a size, origin bottom-left and y up.
struct Geometry {
    QPointF barCentre;
    double barLength = 0;
    double barThickness = 0;
    // Degrees, counter-clockwise positive: negative lowers the bar's right end.
    double barAngle = 0;
    QPointF apex, baseRight, baseLeft;
    double lineWidth = 0;
};
Geometry geometry(QSizeF size);

// An 18 × 16 icon drawn afresh at each requested size, in the application palette's text colour
// so that it shows on the window it sits in.
QIcon image(bool filled);
// The glyph drawn into an image of 18 × 16 at the given scale.
QImage render(bool filled, double scale);
// Draws into a painter whose origin is the bottom-left corner with y pointing up.
void draw(QPainter& painter, QSizeF size, bool filled, const QColor& ink = Qt::black);

}  // namespace pellory::MenuBarGlyph
