// The real program on a real X server with a real XEmbed tray: its icon shows in the tray, a
// click opens the menu, and the program quits cleanly from there.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "PlatformKit/testing/RunningProcess.h"
#include "PlatformKit/testing/TemporaryHome.h"
#include "PlatformKit/testing/X11Session.h"

namespace pellory {
namespace {

namespace fs = std::filesystem;
using platform::testing::RunningProcess;
using platform::testing::X11Session;

constexpr std::uint32_t keyUp = 0xff52;
constexpr std::uint32_t keyReturn = 0xff0d;
// The tray's panel: at the top right of the session's 1280-pixel-wide screen.
constexpr int screenWidth = 1280, trayWidth = 200, trayHeight = 32;

TEST(TrayProcess, TheIconShowsInTheTrayItsMenuOpensAndQuitEndsTheProgram) {
    std::string why;
    auto x = X11Session::start(&why);
    if (!x) GTEST_SKIP() << why;
    if (!fs::exists("/usr/bin/trayer")) GTEST_SKIP() << "trayer is not installed (Debian package trayer).";
    // As a new user has it: a window manager around the tray.
    if (!x->startWindowManager(&why)) GTEST_SKIP() << why;
    platform::testing::TemporaryHome home;
    RunningProcess tray("/usr/bin/trayer",
                        {"--edge", "top", "--align", "right", "--widthtype", "pixel", "--width",
                         std::to_string(trayWidth), "--height", std::to_string(trayHeight)},
                        {{"DISPLAY", x->display()}, {"HOME", home.path().string()}, {"PATH", "/usr/bin:/bin"}});
    ASSERT_TRUE(x->waitUntil([&] { return x->hasSystemTray(); })) << tray.standardError();

    const fs::path program = fs::path(PELLORY_PROGRAM);
    enum class Quit { signal, menu };
    for (Quit quit : {Quit::signal, Quit::menu}) {
        SCOPED_TRACE(quit == Quit::signal ? "SIGTERM with the menu open" : "the menu's Quit");
        RunningProcess pellory(program, {},
                               {{"DISPLAY", x->display()},
                                {"QT_QPA_PLATFORM", "xcb"},
                                {"HOME", home.path().string()},
                                {"XDG_DATA_HOME", (home.path() / "data").string()},
                                {"XDG_CONFIG_HOME", (home.path() / "config").string()},
                                {"XDG_RUNTIME_DIR", home.path().string()},
                                {"PATH", "/usr/bin:/bin"},
                                // The readiness lines are info lines.
                                {"PELLORY_LOG_LEVEL", "info"}});
        ASSERT_TRUE(pellory.waitForError("Pellory is running")) << pellory.standardError();
        // The engines are up, the seeded mouse gesture's among them: a plain right click must
        // still reach the icon.
        ASSERT_TRUE(pellory.waitForError("Started: the engines and the windows of the first launch are up"))
            << pellory.standardError();
        EXPECT_EQ(pellory.standardError().find("shows no tray icons"), std::string::npos) << pellory.standardError();

        // The tray takes the icon's window into its own; the click goes where the icon is once the
        // tray has laid it out in its panel, which the window manager may still be placing.
        const auto root = x->root();
        const auto icon = x->waitForWindow([&](const X11Session::Window& window) {
            return window.pid == pellory.pid() && window.viewable && window.parent != root && window.width > 0 &&
                   window.width <= 64 && window.x >= screenWidth - trayWidth && window.y >= 0 &&
                   window.y + window.height <= trayHeight;
        });
        ASSERT_TRUE(icon) << "the icon never showed in the tray\n" << pellory.standardError();
        x->click(icon->x + icon->width / 2, icon->y + icon->height / 2, 3);
        // Bounds well inside the suite's minute, so a step that fails is named, not timed out.
        const auto menu = x->waitForWindow(
            [&](const X11Session::Window& window) {
                return window.pid == pellory.pid() && window.viewable && window.overrideRedirect && window.height > 60;
            },
            std::chrono::seconds(15));
        ASSERT_TRUE(menu) << "the menu did not open\n" << pellory.standardError();
        EXPECT_GE(menu->y, 0);

        if (quit == Quit::signal) {
            pellory.signal(SIGTERM);
        } else {
            // Up from nothing chosen picks the last row: "Quit Pellory".
            ASSERT_TRUE(x->pressKey(keyUp));
            ASSERT_TRUE(x->pressKey(keyReturn));
        }
        const auto exit = pellory.waitForExit(std::chrono::seconds(20));
        ASSERT_TRUE(exit) << "the program did not quit (did the menu close before the keys?)\n"
                          << pellory.standardError();
        EXPECT_EQ(*exit, RunningProcess::Exit{}) << pellory.standardError();
        const auto log =
            platform::testing::readFixtureFile(home.path() / "data" / "com.veskor.pellory" / "pellory.log");
        const auto requested = log.rfind("[shutdown] termination requested");
        ASSERT_NE(requested, std::string::npos) << log;
        EXPECT_NE(log.find("[shutdown] terminating cleanly", requested), std::string::npos) << log;
    }
    tray.signal(SIGTERM);
}

}  // namespace
}  // namespace pellory
