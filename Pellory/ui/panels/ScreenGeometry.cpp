#include "Pellory/ui/panels/ScreenGeometry.h"

#include <QGuiApplication>
#include <QScreen>

namespace pellory::ScreenGeometry {

namespace {

// The primary screen's bottom-left corner in Qt coordinates; the desktop's origin without screens.
QPointF basis() {
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (primary == nullptr) return {};
    const QRectF frame = primary->geometry();
    return {frame.left(), frame.top() + frame.height()};
}

}  // namespace

QRectF toQt(const Rect& rect) {
    const QPointF origin = basis();
    return {origin.x() + rect.minX(), origin.y() - rect.maxY(), rect.width(), rect.height()};
}

Rect fromQt(const QRectF& rect) {
    const QPointF origin = basis();
    return {{rect.left() - origin.x(), origin.y() - (rect.top() + rect.height())}, {rect.width(), rect.height()}};
}

}  // namespace pellory::ScreenGeometry
