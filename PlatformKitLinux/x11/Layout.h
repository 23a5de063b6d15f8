#pragma once
// The monitors and work areas an X server and its window manager report, and their conversion to
// the interfaces' coordinate spaces. X11 places everything on the root window (origin top-left,
// y down, pixels); screen space has its origin at the primary monitor's bottom-left with y up,
// accessibility space at the primary monitor's top-left with y down. A pixel is a point.
#include <cstdint>
#include <optional>
#include <vector>

#include "PlatformKit/foundation/Geometry.h"
#include "PlatformKit/screens/Screens.h"

namespace pellory::platform::x11 {

// A rectangle on the root window.
struct Box {
    int x = 0, y = 0, width = 0, height = 0;

    bool isEmpty() const { return width <= 0 || height <= 0; }
    long long area() const { return isEmpty() ? 0 : static_cast<long long>(width) * height; }
    friend bool operator==(const Box&, const Box&) = default;
};

// The overlap of two boxes; empty (all zero) when they do not overlap.
Box intersection(const Box& a, const Box& b);

// One RandR monitor; `name` is its name's atom, stable while it is connected.
struct Monitor {
    std::uint32_t name = 0;
    bool primary = false;
    Box box;
    friend bool operator==(const Monitor&, const Monitor&) = default;
};

// What the desktop publishes for the current desktop: _NET_WORKAREA (one box over every
// monitor) and, where the desktop publishes them, one box per monitor (_GTK_WORKAREAS_D<n>).
struct WorkAreas {
    std::optional<Box> whole;
    std::vector<Box> perMonitor;
};

// The monitors, the primary one first and the others in the server's order; the whole root
// window as one monitor when the server reports none.
std::vector<Monitor> orderedMonitors(std::vector<Monitor> monitors, const Box& root);

// The part of `monitor` the desktop leaves to windows: the per-monitor work area that overlaps it
// most, else the whole work area cut to the monitor, else the monitor itself.
Box visibleBox(const Box& monitor, const WorkAreas& areas);

// Every monitor as a screen in screen space, the primary one first.
std::vector<ScreenInfo> screensFrom(const std::vector<Monitor>& monitors, const WorkAreas& areas, const Box& root);

// From the root window to screen space, where `primary` is the primary monitor's box.
Rect toScreenSpace(const Box& box, const Box& primary);
// From the root window to accessibility space, and back (rounded to the nearest pixel).
Point toAccessibility(int x, int y, const Box& primary);
struct RootPoint {
    int x = 0, y = 0;
    friend bool operator==(const RootPoint&, const RootPoint&) = default;
};
RootPoint fromAccessibility(Point point, const Box& primary);

}  // namespace pellory::platform::x11
