#include "PlatformKitLinux/x11/X11Screens.h"

#include <chrono>

#include "PlatformKitLinux/x11/Desktop.h"

namespace pellory::platform::x11 {

namespace {

// The server answers these itself; no window manager or client is waited for.
constexpr auto serverBound = std::chrono::seconds(2);

}  // namespace

X11Screens::X11Screens(std::shared_ptr<Desktop> desktop) : desktop_(std::move(desktop)) {}

std::vector<ScreenInfo> X11Screens::screens() {
    const auto found = desktop_->monitors(serverBound);
    if (!found) return {};
    return screensFrom(found->monitors, found->workAreas, found->root);
}

std::optional<ScreenInfo> X11Screens::mainScreen() {
    const auto found = desktop_->monitors(serverBound);
    if (!found) return std::nullopt;
    const auto screens = screensFrom(found->monitors, found->workAreas, found->root);
    if (screens.empty()) return std::nullopt;
    std::size_t best = 0;
    const auto active = desktop_->activeWindow(serverBound);
    if (active && *active) {
        if (const auto frame = desktop_->frame(**active, serverBound)) {
            long long bestArea = 0;
            // screensFrom keeps the monitors' order.
            for (std::size_t i = 0; i < found->monitors.size() && i < screens.size(); ++i) {
                const long long area = intersection(found->monitors[i].box, *frame).area();
                if (area > bestArea) {
                    bestArea = area;
                    best = i;
                }
            }
        }
    }
    return screens[best];
}

}  // namespace pellory::platform::x11
