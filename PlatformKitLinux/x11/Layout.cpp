#include "PlatformKitLinux/x11/Layout.h"

#include <algorithm>
#include <cmath>

namespace pellory::platform::x11 {

Box intersection(const Box& a, const Box& b) {
    const int left = std::max(a.x, b.x);
    const int top = std::max(a.y, b.y);
    const int right = std::min(a.x + a.width, b.x + b.width);
    const int bottom = std::min(a.y + a.height, b.y + b.height);
    if (right <= left || bottom <= top) return {};
    return Box{left, top, right - left, bottom - top};
}

std::vector<Monitor> orderedMonitors(std::vector<Monitor> monitors, const Box& root) {
    std::erase_if(monitors, [](const Monitor& monitor) { return monitor.box.isEmpty(); });
    if (monitors.empty()) return {Monitor{0, true, root}};
    // Without a primary monitor, the first one stands in for it.
    std::stable_partition(monitors.begin(), monitors.end(), [](const Monitor& monitor) { return monitor.primary; });
    return monitors;
}

Box visibleBox(const Box& monitor, const WorkAreas& areas) {
    Box best;
    for (const auto& area : areas.perMonitor) {
        const Box overlap = intersection(area, monitor);
        if (overlap.area() > best.area()) best = overlap;
    }
    if (!best.isEmpty()) return best;
    if (areas.whole) {
        const Box overlap = intersection(*areas.whole, monitor);
        if (!overlap.isEmpty()) return overlap;
    }
    return monitor;
}

std::vector<ScreenInfo> screensFrom(const std::vector<Monitor>& monitors, const WorkAreas& areas, const Box& root) {
    const auto ordered = orderedMonitors(monitors, root);
    const Box& primary = ordered.front().box;
    std::vector<ScreenInfo> screens;
    for (const auto& monitor : ordered)
        screens.push_back(ScreenInfo{monitor.name, toScreenSpace(monitor.box, primary),
                                     toScreenSpace(visibleBox(monitor.box, areas), primary)});
    return screens;
}

Rect toScreenSpace(const Box& box, const Box& primary) {
    return Rect{{static_cast<double>(box.x - primary.x),
                 static_cast<double>((primary.y + primary.height) - (box.y + box.height))},
                {static_cast<double>(box.width), static_cast<double>(box.height)}};
}

Point toAccessibility(int x, int y, const Box& primary) {
    return Point{static_cast<double>(x - primary.x), static_cast<double>(y - primary.y)};
}

RootPoint fromAccessibility(Point point, const Box& primary) {
    return RootPoint{static_cast<int>(std::lround(point.x)) + primary.x,
                     static_cast<int>(std::lround(point.y)) + primary.y};
}

}  // namespace pellory::platform::x11
