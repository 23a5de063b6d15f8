#include "Pellory/bindings/TrackpadCanvas.h"

#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <algorithm>

namespace pellory {

namespace {

constexpr double cornerRadius = 10;
constexpr double smallestDot = 7;
constexpr double pressureScale = 12;
constexpr double crossArm = 6;

QColor withOpacity(QColor color, double opacity) {
    color.setAlphaF(static_cast<float>(opacity));
    return color;
}

}  // namespace

TrackpadCanvas::TrackpadCanvas(QWidget* parent) : QWidget(parent) {
    setObjectName("canvas");
    setFixedHeight(height);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void TrackpadCanvas::setFrame(std::shared_ptr<const TouchFrame> frame) {
    frame_ = std::move(frame);
    update();
}

TrackpadCanvas::Picture TrackpadCanvas::picture(const TouchFrame* frame, QSizeF size) {
    Picture result;
    if (!frame) return result;
    const double w = size.width(), h = size.height();
    const auto active = frame->active();
    for (const auto& touch : active)
        result.dots.push_back({QPointF(touch.x * w, (1 - touch.y) * h),
                               std::min(touch.pressure * pressureScale, pressureScale) + smallestDot});
    // One finger alone gets no cross: its dot is its centre.
    if (const auto centre = frame->centroid(); centre && active.size() > 1)
        result.cross = QPointF(centre->x * w, (1 - centre->y) * h);
    return result;
}

void TrackpadCanvas::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor gray(Qt::gray);

    QPainterPath pad;
    pad.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);
    painter.fillPath(pad, withOpacity(gray, 0.12));
    painter.setPen(QPen(withOpacity(gray, 0.35), 1));
    painter.drawPath(pad);

    const Picture shown = picture(frame_.get(), QSizeF(size()));
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(palette().color(QPalette::Highlight), 0.75));
    for (const auto& dot : shown.dots) painter.drawEllipse(dot.centre, dot.radius, dot.radius);

    if (shown.cross) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(withOpacity(palette().color(QPalette::WindowText), 0.6), 1.5));
        const QPointF at = *shown.cross;
        painter.drawLine(at - QPointF(crossArm, 0), at + QPointF(crossArm, 0));
        painter.drawLine(at - QPointF(0, crossArm), at + QPointF(0, crossArm));
    }
}

}  // namespace pellory
