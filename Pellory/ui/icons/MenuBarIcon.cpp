#include "Pellory/ui/icons/MenuBarIcon.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QSystemTrayIcon>

#include "Pellory/ui/panels/ScreenGeometry.h"

namespace pellory::MenuBarIcon {

namespace {

// Guarded, so a tray item deleted before the program forgets it reads as missing.
QPointer<QSystemTrayIcon>& statusItem() {
    static QPointer<QSystemTrayIcon> item;
    return item;
}

std::function<QRect()>& geometryOverride() {
    static std::function<QRect()> geometry;
    return geometry;
}

QRect itemGeometry() {
    if (geometryOverride()) return geometryOverride()();
    if (QSystemTrayIcon* item = statusItem()) return item->geometry();
    return {};
}

bool overlaps(const Rect& a, const Rect& b) {
    return a.minX() < b.maxX() && b.minX() < a.maxX() && a.minY() < b.maxY() && b.minY() < a.maxY();
}

}  // namespace

void setStatusItem(QSystemTrayIcon* item) { statusItem() = item; }

std::optional<Rect> frame() {
    const QRect geometry = itemGeometry();
    // A hidden item reports no width.
    if (geometry.width() <= 0) return std::nullopt;
    return ScreenGeometry::fromQt(QRectF(geometry));
}

std::optional<std::size_t> screenIndexFor(const Rect& itemFrame, const std::vector<Rect>& screenFrames) {
    for (std::size_t index = 0; index < screenFrames.size(); ++index)
        if (overlaps(itemFrame, screenFrames[index])) return index;
    return std::nullopt;
}

QScreen* screen() {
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

namespace testing {
void setItemGeometry(std::function<QRect()> geometry) { geometryOverride() = std::move(geometry); }
}  // namespace testing

}  // namespace pellory::MenuBarIcon
