// The real program on real headless Wayland compositors (sway, KWin, GNOME Shell), none of which
// offers an X server: it must come up on Qt's Wayland platform, show its first-launch windows
// there and quit cleanly. On sway the test reads the windows from the compositor's tree and keeps
// a picture of the output (grim) beside the test's build folder.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "PlatformKit/testing/GnomeShellSession.h"
#include "PlatformKit/testing/KWinSession.h"
#include "PlatformKit/testing/RunningProcess.h"
#include "PlatformKit/testing/SwaySession.h"
#include "PlatformKit/testing/TemporaryHome.h"

namespace pellory {
namespace {

namespace fs = std::filesystem;
using platform::testing::GnomeShellSession;
using platform::testing::KWinSession;
using platform::testing::RunningProcess;
using platform::testing::SwaySession;

constexpr const char* waylandStartedLine = "Started: the engines and the windows of the first launch are up";
constexpr const char* waylandPlatformLine = "Pellory shows its windows through Qt's wayland platform";

class WaylandProgram : public ::testing::Test {
protected:
    // The program as a client of the session, in a home of its own, its Qt platform left to it.
    std::unique_ptr<RunningProcess> launch(std::map<std::string, std::string> environment) {
        environment.insert_or_assign("HOME", home_.path().string());
        environment.insert_or_assign("XDG_DATA_HOME", (home_.path() / "data").string());
        environment.insert_or_assign("XDG_CONFIG_HOME", (home_.path() / "config").string());
        environment.insert_or_assign("PELLORY_LOG_LEVEL", "info");
        environment.erase("QT_QPA_PLATFORM");
        environment.erase("DISPLAY");
        auto process =
            std::make_unique<RunningProcess>(fs::path(PELLORY_PROGRAM), std::vector<std::string>{}, environment);
        EXPECT_TRUE(process->started());
        return process;
    }

    // Up on the Wayland platform, without Qt's complaints, and it quits when asked.
    static void expectRunsOnWaylandAndQuits(RunningProcess& process) {
        ASSERT_TRUE(process.waitForError(waylandStartedLine)) << process.standardError();
        EXPECT_NE(process.standardError().find(waylandPlatformLine), std::string::npos) << process.standardError();
        process.signal(SIGTERM);
        const auto exit = process.waitForExit();
        ASSERT_TRUE(exit) << process.standardError();
        EXPECT_EQ(*exit, RunningProcess::Exit{}) << process.standardError();
        EXPECT_EQ(process.standardError().find("qt.qpa"), std::string::npos) << process.standardError();
        EXPECT_EQ(process.standardError().find("does not support"), std::string::npos) << process.standardError();
    }

    platform::testing::TemporaryHome home_;
};

// A session that names a compositor that is not there, with no X server beside it: a sentence
// saying what is missing, not Qt's abort.
TEST_F(WaylandProgram, WithNoPlatformThatCanStartItSaysWhatIsMissing) {
    auto process = launch({{"XDG_RUNTIME_DIR", home_.path().string()},
                           {"WAYLAND_DISPLAY", "wayland-gone"},
                           {"XDG_SESSION_TYPE", "wayland"},
                           {"PATH", "/usr/bin:/bin"}});
    const auto exit = process->waitForExit();
    ASSERT_TRUE(exit) << process->standardError();
    EXPECT_EQ(*exit, (RunningProcess::Exit{.status = 1})) << process->standardError();
    const std::string missing = "Pellory cannot show its windows: no Wayland compositor listens at " +
                                (home_.path() / "wayland-gone").string() +
                                ", and no X server is offered beside it (DISPLAY is not set). Start it inside your "
                                "desktop session, install what is missing, or run a probe such as --diagnose.\n";
    EXPECT_TRUE(process->standardError().ends_with(missing)) << process->standardError();
    EXPECT_EQ(process->standardError().find("qt.qpa"), std::string::npos) << process->standardError();
}

// One suite per compositor, so each has its own time limit.
class SwayProgram : public WaylandProgram {};
class KWinProgram : public WaylandProgram {};
class GnomeShellProgram : public WaylandProgram {};

TEST_F(SwayProgram, ItsWindowsAreWaylandWindowsAndArePictured) {
    std::string why;
    auto session = SwaySession::start(&why);
    if (!session) GTEST_SKIP() << why;
    // Started from a console, as sway often is, the session says it is a "tty": the program must
    // still see the compositor it runs in.
    auto environment = session->environment();
    environment["XDG_SESSION_TYPE"] = "tty";
    auto process = launch(environment);
    ASSERT_TRUE(process->waitForError(waylandStartedLine)) << process->standardError();
    // The settings window and the welcome of a first launch, each a window of the program's own
    // (xdg_shell: the session has no Xwayland to fall back on).
    const auto settings = session->waitForView([](const nlohmann::json& view) {
        return view.value("app_id", "") == "com.veskor.pellory" &&
               view.value("name", "").find("Settings") != std::string::npos;
    });
    ASSERT_TRUE(settings) << session->tree()->dump(1) << process->standardError();
    EXPECT_EQ(settings->value("shell", ""), "xdg_shell");
    const auto welcome = session->waitForView([](const nlohmann::json& view) {
        return view.value("app_id", "") == "com.veskor.pellory" &&
               view.value("name", "").find("Welcome") != std::string::npos;
    });
    ASSERT_TRUE(welcome) << session->tree()->dump(1);
    if (::access("/usr/bin/grim", X_OK) == 0) {
        const auto picture = fs::absolute("screenshots") / "sway-first-launch.png";
        fs::create_directories(picture.parent_path());
        EXPECT_EQ(session->runToEnd("grim", {picture.string()}), 0);
        EXPECT_GT(fs::file_size(picture), 0u);
        RecordProperty("screenshot", picture.string());
    }
    expectRunsOnWaylandAndQuits(*process);
}

TEST_F(KWinProgram, RunsOnTheWaylandPlatform) {
    std::string why;
    auto session = KWinSession::start(&why);
    if (!session) GTEST_SKIP() << why;
    auto environment = session->environment();
    environment["XDG_SESSION_TYPE"] = "wayland";
    environment["XDG_CURRENT_DESKTOP"] = "KDE";
    auto process = launch(environment);
    expectRunsOnWaylandAndQuits(*process);
}

TEST_F(GnomeShellProgram, RunsOnTheWaylandPlatform) {
    std::string why;
    auto session = GnomeShellSession::start(&why);
    if (!session) GTEST_SKIP() << why;
    // Qt by itself keeps GNOME's Wayland session on X11.
    auto environment = session->environment();
    environment["XDG_SESSION_TYPE"] = "wayland";
    environment["XDG_CURRENT_DESKTOP"] = "GNOME";
    auto process = launch(environment);
    expectRunsOnWaylandAndQuits(*process);
}

}  // namespace
}  // namespace pellory
