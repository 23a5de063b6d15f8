#pragma once
// Where the tray item sits on screen, so panels that belong under it can be placed there.
// Main thread only.
#include <QPointer>
#include <QRect>
#include <QSystemTrayIcon>
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "CoreKit/foundation/Geometry.h"

class QScreen;

namespace pellory {

class MenuBarIcon {
public:
    // The tray item to look at; the tray item registers itself while it exists.
    void setStatusItem(QSystemTrayIcon* item);
    // The item's frame in screen space (y up), or none when it cannot be found.
    std::optional<Rect> frame() const;
    // The screen that shows the item; else the primary screen; null only without screens.
    QScreen* screen() const;

    // The first of `screenFrames` that overlaps `itemFrame` (both in screen space), if any.
    static std::optional<std::size_t> screenIndexFor(const Rect& itemFrame, const std::vector<Rect>& screenFrames);

    // Stands in for the tray item's own geometry (Qt coordinates), which the offscreen platform
    // never has; an empty function goes back to the registered item.
    void setItemGeometryForTesting(std::function<QRect()> geometry) { geometryOverride_ = std::move(geometry); }

private:
    QRect itemGeometry() const;

    // Guarded, so a tray item deleted before it unregisters reads as missing.
    QPointer<QSystemTrayIcon> statusItem_;
    std::function<QRect()> geometryOverride_;
};

}  // namespace pellory
