#pragma once
// Where the tray item sits on screen, so panels that belong under it can be placed there.
// Main thread only.
#include <QRect>
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "CoreKit/foundation/Geometry.h"

class QScreen;
class QSystemTrayIcon;

namespace pellory::MenuBarIcon {

// The tray item to look at; the program registers it once it exists.
void setStatusItem(QSystemTrayIcon* item);
// The item's frame in screen space (y up), or none when it cannot be found.
std::optional<Rect> frame();
// The screen that shows the item; else the primary screen; null only without screens.
QScreen* screen();

// The first of `screenFrames` that overlaps `itemFrame` (both in screen space), if any.
std::optional<std::size_t> screenIndexFor(const Rect& itemFrame, const std::vector<Rect>& screenFrames);

namespace testing {
// Stands in for the tray item's own geometry (Qt coordinates), which the offscreen platform never
// has; an empty function goes back to the registered item.
void setItemGeometry(std::function<QRect()> geometry);
}  // namespace testing

}  // namespace pellory::MenuBarIcon
