#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "PlatformKit/multitouch/DesktopGestureClaims.h"

namespace pellory::platform {
namespace {

SessionEnvironment environmentOf(std::map<std::string, std::string> values) {
    return [values = std::move(values)](const std::string& name) -> std::optional<std::string> {
        const auto found = values.find(name);
        return found == values.end() ? std::nullopt : std::optional(found->second);
    };
}

TEST(DesktopGestureClaims, OnlyGnomeAndKdeOnWaylandAreKnownToClaimSwipes) {
    const DesktopGestureClaims gnome{.desktop = "GNOME", .threeFingerVertical = true, .threeFingerHorizontal = true};
    const DesktopGestureClaims kde{.desktop = "KDE", .fourFingerVertical = true, .fourFingerHorizontal = true};
    const struct {
        const char* what;
        std::map<std::string, std::string> environment;
        std::optional<DesktopGestureClaims> claims;
    } cases[] = {
        {"GNOME on Wayland", {{"XDG_CURRENT_DESKTOP", "GNOME"}, {"XDG_SESSION_TYPE", "wayland"}}, gnome},
        {"a distribution's GNOME", {{"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}, {"XDG_SESSION_TYPE", "wayland"}}, gnome},
        {"GNOME Classic", {{"XDG_CURRENT_DESKTOP", "GNOME-Classic:GNOME"}, {"XDG_SESSION_TYPE", "wayland"}}, gnome},
        {"no session type, a Wayland display",
         {{"XDG_CURRENT_DESKTOP", "GNOME"}, {"WAYLAND_DISPLAY", "wayland-0"}},
         gnome},
        {"GNOME on X11",
         {{"XDG_CURRENT_DESKTOP", "GNOME"}, {"XDG_SESSION_TYPE", "x11"}, {"WAYLAND_DISPLAY", "w"}},
         std::nullopt},
        {"GNOME, no session type or display", {{"XDG_CURRENT_DESKTOP", "GNOME"}}, std::nullopt},
        {"a name that only contains GNOME",
         {{"XDG_CURRENT_DESKTOP", "GNOME-Flashback"}, {"XDG_SESSION_TYPE", "wayland"}},
         std::nullopt},
        {"KDE on Wayland", {{"XDG_CURRENT_DESKTOP", "KDE"}, {"XDG_SESSION_TYPE", "wayland"}}, kde},
        {"KDE on X11", {{"XDG_CURRENT_DESKTOP", "KDE"}, {"XDG_SESSION_TYPE", "x11"}}, std::nullopt},
        {"sway", {{"XDG_CURRENT_DESKTOP", "sway"}, {"XDG_SESSION_TYPE", "wayland"}}, std::nullopt},
        {"no desktop named", {{"XDG_SESSION_TYPE", "wayland"}}, std::nullopt},
        {"an empty environment", {}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(desktopGestureClaims(environmentOf(c.environment)), c.claims) << c.what;
}

}  // namespace
}  // namespace pellory::platform
