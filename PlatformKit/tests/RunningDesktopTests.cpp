#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "PlatformKit/desktop/RunningDesktop.h"
#include "PlatformKit/testing/ScopedEnvironment.h"

namespace pellory::platform {
namespace {

SessionEnvironment environmentOf(std::map<std::string, std::string> values) {
    return [values = std::move(values)](const std::string& name) -> std::optional<std::string> {
        const auto found = values.find(name);
        return found == values.end() ? std::nullopt : std::optional(found->second);
    };
}

TEST(RunningDesktop, TheSessionsOwnNamesTellTheDesktopAndNothingIsGuessed) {
    using K = DesktopKind;
    const struct {
        const char* what;
        std::map<std::string, std::string> environment;
        RunningDesktop desktop;
    } cases[] = {
        {"a distribution's GNOME",
         {{"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}, {"XDG_SESSION_TYPE", "wayland"}},
         {K::gnome, "GNOME", true}},
        {"GNOME Classic runs GNOME Shell",
         {{"XDG_CURRENT_DESKTOP", "GNOME-Classic:GNOME"}, {"XDG_SESSION_TYPE", "x11"}},
         {K::gnome, "GNOME", false}},
        {"GNOME Flashback names GNOME but runs its own window manager",
         {{"XDG_CURRENT_DESKTOP", "GNOME-Flashback:GNOME"}, {"XDG_SESSION_TYPE", "x11"}},
         {K::other, "GNOME-Flashback", false}},
        {"Budgie", {{"XDG_CURRENT_DESKTOP", "Budgie:GNOME"}}, {K::other, "Budgie", false}},
        {"KDE Plasma on Wayland",
         {{"XDG_CURRENT_DESKTOP", "KDE"}, {"XDG_SESSION_TYPE", "wayland"}},
         {K::kde, "KDE Plasma", true}},
        {"Xfce", {{"XDG_CURRENT_DESKTOP", "XFCE"}, {"XDG_SESSION_TYPE", "x11"}}, {K::xfce, "Xfce", false}},
        {"Openbox named by the display manager alone",
         {{"DESKTOP_SESSION", "openbox"}, {"XDG_SESSION_TYPE", "x11"}},
         {K::openbox, "Openbox", false}},
        {"a session named by its file's path",
         {{"DESKTOP_SESSION", "/usr/share/xsessions/openbox"}},
         {K::openbox, "Openbox", false}},
        {"XDG_CURRENT_DESKTOP before the display manager's name",
         {{"XDG_CURRENT_DESKTOP", "XFCE"}, {"XDG_SESSION_DESKTOP", "openbox"}},
         {K::xfce, "Xfce", false}},
        {"sway started from a console: a tty session with a Wayland display",
         {{"SWAYSOCK", "/run/user/1000/sway-ipc.1000.42.sock"},
          {"WAYLAND_DISPLAY", "wayland-1"},
          {"XDG_SESSION_TYPE", "tty"}},
         {K::sway, "sway", true}},
        {"sway named", {{"XDG_CURRENT_DESKTOP", "sway"}, {"WAYLAND_DISPLAY", "wayland-1"}}, {K::sway, "sway", true}},
        {"a desktop not in the table keeps its own name",
         {{"XDG_CURRENT_DESKTOP", "X-Cinnamon"}, {"XDG_SESSION_TYPE", "x11"}},
         {K::other, "Cinnamon", false}},
        {"an X11 session says so whatever display is set",
         {{"XDG_CURRENT_DESKTOP", "GNOME"}, {"XDG_SESSION_TYPE", "x11"}, {"WAYLAND_DISPLAY", "wayland-0"}},
         {K::gnome, "GNOME", false}},
        {"nothing named", {{"XDG_SESSION_TYPE", "x11"}}, {K::other, "", false}},
        {"an empty environment", {}, {K::other, "", false}},
    };
    for (const auto& c : cases) EXPECT_EQ(runningDesktop(environmentOf(c.environment)), c.desktop) << c.what;
}

TEST(RunningDesktop, TheProcessEnvironmentServesUntilATestInstallsOne) {
    const auto previous = installedRunningDesktop();
    installRunningDesktop(std::nullopt);
    {
        testing::ScopedEnvironment session({{"XDG_CURRENT_DESKTOP", "KDE"},
                                            {"XDG_SESSION_TYPE", "wayland"},
                                            {"XDG_SESSION_DESKTOP", std::nullopt},
                                            {"DESKTOP_SESSION", std::nullopt}});
        EXPECT_EQ(runningDesktop(), (RunningDesktop{DesktopKind::kde, "KDE Plasma", true}));
        installRunningDesktop(RunningDesktop{DesktopKind::sway, "sway", true});
        EXPECT_EQ(runningDesktop(), (RunningDesktop{DesktopKind::sway, "sway", true}));
    }
    installRunningDesktop(previous);
}

}  // namespace
}  // namespace pellory::platform
