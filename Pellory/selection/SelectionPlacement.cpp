#include "Pellory/selection/SelectionPlacement.h"

#include <algorithm>

namespace pellory::selection::SelectionPlacement {

namespace {

// The first screen whose frame holds `point`, else the main screen.
std::optional<platform::ScreenInfo> screenHolding(platform::Point point,
                                                  const std::vector<platform::ScreenInfo>& screens,
                                                  const std::optional<platform::ScreenInfo>& mainScreen) {
    for (const auto& screen : screens)
        if (screen.frame.contains(point)) return screen;
    return mainScreen;
}

}  // namespace

platform::Point barOrigin(const std::optional<platform::Rect>& bounds, platform::Size size, platform::Point fallback,
                          const std::vector<platform::ScreenInfo>& screens,
                          const std::optional<platform::ScreenInfo>& mainScreen, double gap) {
    const double w = size.width, h = size.height;
    double x = 0, y = 0;
    if (!bounds) {
        x = fallback.x - w / 2;
        y = fallback.y + 16;
    } else {
        // Accessibility space hangs from the top edge of the first screen.
        const double top = screens.empty() ? 0 : screens.front().frame.maxY();
        x = bounds->midX() - w / 2;
        y = (top - bounds->minY()) + gap;
    }
    const auto screen = screenHolding({x, y}, screens, mainScreen);
    if (!screen) return {x, y};
    const platform::Rect& visible = screen->visibleFrame;
    x = std::max(x, visible.minX() + 4);
    x = std::min(x, visible.maxX() - w - 4);
    if (y + h > visible.maxY()) y = std::max(y - h - 24, visible.minY() + 4);
    y = std::max(y, visible.minY() + 4);
    return {x, y};
}

platform::Point answerOrigin(platform::Point near, platform::Size size,
                             const std::vector<platform::ScreenInfo>& screens,
                             const std::optional<platform::ScreenInfo>& mainScreen) {
    const double w = size.width, h = size.height;
    double x = near.x - w / 2;
    double y = near.y + 12;
    const auto screen = screenHolding(near, screens, mainScreen);
    if (!screen) return {x, y};
    const platform::Rect& visible = screen->visibleFrame;
    x = std::max(x, visible.minX() + 6);
    x = std::min(x, visible.maxX() - w - 6);
    if (y + h > visible.maxY()) y = std::max(near.y - h - 12, visible.minY() + 6);
    y = std::max(y, visible.minY() + 6);
    return {x, y};
}

}  // namespace pellory::selection::SelectionPlacement
