#include "Pellory/controls/StrokePad.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace pellory {

StrokePad::StrokePad(QWidget* parent) : QWidget(parent) {
    setObjectName("stroke-pad");
    setFocusPolicy(Qt::ClickFocus);
    // Right clicks draw here; they must never open a menu of ours or of a parent.
    setContextMenuPolicy(Qt::PreventContextMenu);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

bool StrokePad::movedFarEnoughToMean() const {
    if (points_.empty()) return false;
    const auto first = points_.front();
    for (const auto& point : points_) {
        if (std::hypot(point.x - first.x, point.y - first.y) >= meaningfulDistance) return true;
    }
    return false;
}

void StrokePad::setClearToken(int token) {
    if (token == clearToken_) return;
    clearToken_ = token;
    clear();
}

void StrokePad::clear() {
    points_.clear();
    isDrawing_ = false;
    update();
}

platform::Point StrokePad::local(const QMouseEvent* event) const {
    const auto at = event->position();
    return {at.x(), height() - at.y()};
}

void StrokePad::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::RightButton) return QWidget::mousePressEvent(event);
    event->accept();
    points_ = {local(event)};
    isDrawing_ = true;
    update();
}

void StrokePad::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::RightButton)) return QWidget::mouseMoveEvent(event);
    event->accept();
    if (!isDrawing_) return;
    points_.push_back(local(event));
    update();
}

void StrokePad::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::RightButton) return QWidget::mouseReleaseEvent(event);
    event->accept();
    if (!isDrawing_) return;
    isDrawing_ = false;
    // The recogniser reads pointer space, y down.
    std::vector<platform::Point> flipped;
    flipped.reserve(points_.size());
    for (const auto& point : points_) flipped.push_back({point.x, height() - point.y});
    if (onFinish) onFinish(recogniser_.strokes(flipped), movedFarEnoughToMean());
    update();
}

void StrokePad::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.fillRect(event->rect(), palette().color(QPalette::Base));
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(palette().color(QPalette::Mid), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 8, 8);
    if (points_.size() < 2) return;
    QPainterPath path(QPointF(points_.front().x, height() - points_.front().y));
    for (std::size_t i = 1; i < points_.size(); ++i) path.lineTo(points_[i].x, height() - points_[i].y);
    painter.setPen(QPen(palette().color(QPalette::Highlight), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(path);
}

}  // namespace pellory
