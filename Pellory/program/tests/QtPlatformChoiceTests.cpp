#include <gtest/gtest.h>

#include "Pellory/program/QtPlatformChoice.h"

namespace pellory {
namespace {

using Session = QtPlatformChoice::Session;

// A Wayland session runs on Qt's Wayland platform first, X11 only beside it; the user's own
// QT_QPA_PLATFORM wins; what cannot start is said, naming what is missing.
TEST(QtPlatformChoice, PicksWaylandFirstAndNamesWhatIsMissing) {
    const Session wayland{.waylandDisplay = "wayland-1",
                          .runtimeFolder = "/run/user/1000",
                          .waylandSocketExists = true,
                          .waylandPluginInstalled = true,
                          .x11PluginInstalled = true};
    struct Case {
        const char* name;
        Session session;
        const char* platforms;
        const char* problem;  // a part of the sentence, or nothing when it starts
    };
    auto withXwayland = wayland;
    withXwayland.display = ":0";
    auto noPlugin = wayland;
    noPlugin.waylandPluginInstalled = false;
    auto noPluginWithX = withXwayland;
    noPluginWithX.waylandPluginInstalled = false;
    auto noSocket = wayland;
    noSocket.waylandSocketExists = false;
    auto noRuntime = wayland;
    noRuntime.runtimeFolder.reset();
    auto chosen = noPlugin;
    chosen.requestedPlatform = "offscreen";
    const Session x11Only{.display = ":0", .x11PluginInstalled = true};
    const Session nothing{};
    for (const auto& c : {
             Case{"wayland alone", wayland, "wayland", nullptr},
             Case{"wayland and Xwayland", withXwayland, "wayland;xcb", nullptr},
             Case{"X11 alone", x11Only, "xcb", nullptr},
             Case{"no Wayland plugin, Xwayland beside", noPluginWithX, "xcb", nullptr},
             Case{"the user's choice", chosen, "", nullptr},
             Case{"no Wayland plugin", noPlugin, "",
                  "Qt's Wayland platform is not installed (Debian's package qt6-wayland)"},
             Case{"no plugin says no X server", noPlugin, "",
                  "and no X server is offered beside it (DISPLAY is not set)"},
             Case{"no compositor", noSocket, "", "no Wayland compositor listens at /run/user/1000/wayland-1"},
             Case{"no runtime folder", noRuntime, "", "“wayland-1” cannot be found, since XDG_RUNTIME_DIR is not set"},
             Case{"no session", nothing, "", "neither DISPLAY nor WAYLAND_DISPLAY is set"},
         }) {
        SCOPED_TRACE(c.name);
        const auto choice = QtPlatformChoice::of(c.session);
        EXPECT_EQ(choice.platforms(), c.platforms);
        EXPECT_EQ(choice.canStart(), c.problem == nullptr) << choice.problem();
        if (c.problem) {
            EXPECT_NE(choice.problem().find(c.problem), std::string::npos) << choice.problem();
            EXPECT_EQ(choice.problem().back(), '.');
        }
    }
    auto absolute = noSocket;
    absolute.waylandDisplay = "/tmp/compositor";
    EXPECT_EQ(QtPlatformChoice::waylandSocket(absolute), "/tmp/compositor");
}

}  // namespace
}  // namespace pellory
