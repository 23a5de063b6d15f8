#include "CoreKit/settings/ToastPlacement.h"

#include <algorithm>
#include <utility>

namespace pellory::ToastPlacement {

Edge trayEdge(std::optional<Rect> anchor, Rect visibleFrame, Rect screenFrame) {
    double top, bottom, left, right;
    if (anchor) {
        // Distances from the icon to each screen edge: the smallest is the panel's.
        top = -(screenFrame.maxY() - anchor->maxY());
        bottom = -(anchor->minY() - screenFrame.minY());
        left = -(anchor->minX() - screenFrame.minX());
        right = -(screenFrame.maxX() - anchor->maxX());
    } else {
        // Room the work area leaves along each edge: the largest is the panel's.
        top = screenFrame.maxY() - visibleFrame.maxY();
        bottom = visibleFrame.minY() - screenFrame.minY();
        left = visibleFrame.minX() - screenFrame.minX();
        right = screenFrame.maxX() - visibleFrame.maxX();
        if (std::max({top, bottom, left, right}) <= 0) return Edge::top;
    }
    Edge edge = Edge::top;
    double best = top;
    for (const auto& [candidate, score] :
         {std::pair{Edge::bottom, bottom}, std::pair{Edge::left, left}, std::pair{Edge::right, right}})
        if (score > best) {
            edge = candidate;
            best = score;
        }
    return edge;
}

Point origin(Size size, std::optional<Rect> anchor, Rect visibleFrame, Rect screenFrame) {
    const auto clamp = [](double value, double low, double high) {
        // The high bound first, so a panel too large starts at the low margin.
        return std::max(std::min(value, high), low);
    };
    const double rightmost = visibleFrame.maxX() - size.width - margin;
    const double topmost = visibleFrame.maxY() - size.height - margin;
    const Edge edge = trayEdge(anchor, visibleFrame, screenFrame);
    // A panel that reserves no room (a work area as large as the screen) would leave the icon
    // under the panel: the icon's own frame bounds it too.
    if (edge == Edge::top || edge == Edge::bottom) {
        const double x =
            clamp(anchor ? anchor->midX() - size.width / 2 : rightmost, visibleFrame.minX() + margin, rightmost);
        const double y = edge == Edge::top
                             ? std::min(visibleFrame.maxY(), anchor ? anchor->minY() : visibleFrame.maxY()) -
                                   size.height - gap
                             : std::max(visibleFrame.minY(), anchor ? anchor->maxY() : visibleFrame.minY()) + gap;
        return {x, y};
    }
    const double y = clamp(anchor ? anchor->midY() - size.height / 2 : visibleFrame.minY() + margin,
                           visibleFrame.minY() + margin, topmost);
    const double x = edge == Edge::left
                         ? std::max(visibleFrame.minX(), anchor ? anchor->maxX() : visibleFrame.minX()) + gap
                         : std::min(visibleFrame.maxX(), anchor ? anchor->minX() : visibleFrame.maxX()) - size.width -
                               gap;
    return {x, y};
}

}  // namespace pellory::ToastPlacement
