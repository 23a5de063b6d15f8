#include "CoreKit/settings/ToastPlacement.h"

#include <algorithm>

namespace pellory::ToastPlacement {

Point origin(Size size, std::optional<Rect> anchor, Rect visibleFrame) {
    const double rightmost = visibleFrame.maxX() - size.width - margin;
    double x = anchor ? anchor->midX() - size.width / 2 : rightmost;
    x = std::min(x, rightmost);
    // Last, so a panel wider than the frame starts at the left margin.
    x = std::max(x, visibleFrame.minX() + margin);
    return {x, visibleFrame.maxY() - size.height - gap};
}

}  // namespace pellory::ToastPlacement
