#include "PlatformKit/multitouch/DesktopGestureClaims.h"

#include "PlatformKit/foundation/Environment.h"

#include <string_view>
#include <utility>

namespace pellory::platform {

namespace {

// XDG_CURRENT_DESKTOP is a colon-separated list, most specific first ("ubuntu:GNOME").
bool namesDesktop(std::string_view list, std::string_view desktop) {
    while (!list.empty()) {
        const auto colon = list.find(':');
        if (list.substr(0, colon) == desktop) return true;
        if (colon == std::string_view::npos) break;
        list.remove_prefix(colon + 1);
    }
    return false;
}

bool isWaylandSession(const SessionEnvironment& environment) {
    if (const auto type = environment("XDG_SESSION_TYPE"); type && !type->empty()) return *type == "wayland";
    const auto display = environment("WAYLAND_DISPLAY");
    return display && !display->empty();
}

}  // namespace

std::optional<DesktopGestureClaims> desktopGestureClaims(const SessionEnvironment& environment) {
    const auto desktops = environment("XDG_CURRENT_DESKTOP");
    if (!desktops || !isWaylandSession(environment)) return std::nullopt;
    if (namesDesktop(*desktops, "GNOME"))
        return DesktopGestureClaims{.desktop = "GNOME", .threeFingerVertical = true, .threeFingerHorizontal = true};
    if (namesDesktop(*desktops, "KDE"))
        return DesktopGestureClaims{.desktop = "KDE", .fourFingerVertical = true, .fourFingerHorizontal = true};
    return std::nullopt;
}

std::optional<std::string> touchpadSettingsEntry(const SessionEnvironment& environment) {
    const auto desktops = environment("XDG_CURRENT_DESKTOP");
    if (!desktops) return std::nullopt;
    // The touchpad lives in the mouse panel on GNOME and in its own module on KDE Plasma.
    static constexpr std::pair<std::string_view, std::string_view> entries[] = {
        {"GNOME", "gnome-mouse-panel"},
        {"KDE", "kcm_touchpad"},
        {"XFCE", "xfce-mouse-settings"},
        {"MATE", "mate-mouse-properties"},
        {"Cinnamon", "cinnamon-settings-mouse"}};
    for (const auto& [desktop, entry] : entries)
        if (namesDesktop(*desktops, desktop)) return std::string(entry);
    return std::nullopt;
}

std::optional<std::string> sessionEnvironment(const std::string& name) { return environmentVariable(name); }

}  // namespace pellory::platform
