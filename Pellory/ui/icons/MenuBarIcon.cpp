#include "Pellory/ui/icons/MenuBarIcon.h"

#include <QGuiApplication>
#include <QScreen>

#include "Pellory/ui/panels/ScreenGeometry.h"

namespace pellory {

namespace {

bool overlaps(const Rect& a, const Rect& b) {
    return a.minX() < b.maxX() && b.minX() < a.maxX() && a.minY() < b.maxY() && b.minY() < a.maxY();
}

}  // namespace

void MenuBarIcon::setStatusItem(QSystemTrayIcon* item) { statusItem_ = item; }

QRect MenuBarIcon::itemGeometry() const {
    if (geometryOverride_) return geometryOverride_();
    if (QSystemTrayIcon* item = statusItem_) return item->geometry();
    return {};
}

std::optional<Rect> MenuBarIcon::frame() const {
    const QRect geometry = itemGeometry();
    // A hidden item reports no width.
    if (geometry.width() <= 0) return std::nullopt;
    return ScreenGeometry::fromQt(QRectF(geometry));
}

std::optional<std::size_t> MenuBarIcon::screenIndexFor(const Rect& itemFrame, const std::vector<Rect>& screenFrames) {
    for (std::size_t index = 0; index < screenFrames.size(); ++index)
        if (overlaps(itemFrame, screenFrames[index])) return index;
    return std::nullopt;
}

QScreen* MenuBarIcon::screen() const {
    QScreen* primary = QGuiApplication::primaryScreen();
    const auto item = frame();
    if (!item) return primary;
    const QList<QScreen*> screens = QGuiApplication::screens();
    std::vector<Rect> frames;
    frames.reserve(static_cast<std::size_t>(screens.size()));
    for (const QScreen* each : screens) frames.push_back(ScreenGeometry::fromQt(QRectF(each->geometry())));
    if (auto index = screenIndexFor(*item, frames)) return screens[static_cast<qsizetype>(*index)];
    return primary;
}

}  // namespace pellory
