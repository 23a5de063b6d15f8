#include "PlatformKitLinux/gnome/GnomeScreens.h"

#include <algorithm>

#include "PlatformKitLinux/gnome/ShellExtension.h"

namespace pellory::platform::gnome {

namespace {

double overlap(const ShellRect& a, const ShellRect& b) {
    const auto width = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
    const auto height = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
    return width > 0 && height > 0 ? static_cast<double>(width) * height : 0;
}

}  // namespace

Rect screenRect(const ShellRect& rect, double primaryHeight) {
    return {{static_cast<double>(rect.x), primaryHeight - rect.y - rect.height},
            {static_cast<double>(rect.width), static_cast<double>(rect.height)}};
}

std::vector<ScreenInfo> screensOf(const std::vector<Monitor>& monitors) {
    std::vector<ScreenInfo> screens;
    if (monitors.empty()) return screens;
    const double primaryHeight = monitors.front().geometry.height;
    std::uint32_t id = 0;
    for (const auto& monitor : monitors)
        screens.push_back(
            {++id, screenRect(monitor.geometry, primaryHeight), screenRect(monitor.workArea, primaryHeight)});
    return screens;
}

GnomeScreens::GnomeScreens(std::shared_ptr<ShellExtension> extension) : extension_(std::move(extension)) {}

std::vector<ScreenInfo> GnomeScreens::screens() {
    const auto monitors = extension_->monitors();
    return monitors ? screensOf(*monitors) : std::vector<ScreenInfo>{};
}

std::optional<ScreenInfo> GnomeScreens::mainScreen() {
    const auto monitors = extension_->monitors();
    if (!monitors || monitors->empty()) return std::nullopt;
    const auto screens = screensOf(*monitors);
    const auto focused = extension_->focusedWindow();
    std::size_t best = 0;
    double most = 0;
    if (focused && focused->window.id != 0)
        for (std::size_t i = 0; i < monitors->size(); ++i)
            if (const auto area = overlap((*monitors)[i].geometry, focused->window.frame); area > most) {
                most = area;
                best = i;
            }
    return screens[best];
}

}  // namespace pellory::platform::gnome
