#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "ActionKit/AppLauncher.h"
#include "ActionKit/tests/ActionDesktop.h"

using namespace pellory;
using namespace pellory::actiontest;
using platform::LogLevel;
using platform::SimWorld;
using Requests = std::vector<SimWorld::WorkspaceRequest>;

namespace {

class AppLauncherTest : public ActionDesktop {};

TEST_F(AppLauncherTest, ARunningAppIsActivatedQuietly) {
    auto first = world.addApp("com.example.mail", "Mail");
    world.addApp("com.example.mail", "Mail");
    auto other = world.addApp("com.example.other", "Other");
    world.setFrontmost(other.pid());
    world.installApp("com.example.mail", "Mail", platform::URL::fileURL("/Applications/Mail.app"));

    AppLauncher::launchOrActivate(launches, "com.example.mail");
    settle();
    EXPECT_EQ(world.workspaceRequests(), (Requests{SimWorld::Activated{first.pid()}}));
    EXPECT_EQ(world.frontmost(), first.pid());
    EXPECT_TRUE(actionLines().empty());
}

// A program in the tray has nothing on screen to raise: its entry starts it again, which such a
// program answers by showing its window.
TEST_F(AppLauncherTest, ARunningAppWithoutAWindowIsStartedAgain) {
    auto tray = world.addApp("com.example.chat", "Chat");
    tray.setWindowless(true);
    world.installApp("com.example.chat", "Chat", platform::URL::fileURL("/usr/share/applications/chat.desktop"));

    AppLauncher::launchOrActivate(launches, "com.example.chat");
    settle();
    EXPECT_EQ(world.workspaceRequests(),
              (Requests{SimWorld::Activated{tray.pid()}, SimWorld::Launched{"com.example.chat", true}}));
    EXPECT_EQ(actionLines(), (std::vector<LogLine>{{LogLevel::info,
                                                    "com.example.chat has no window here to bring forward; starting "
                                                    "it again"}}));
}

TEST_F(AppLauncherTest, AnInstalledAppIsLaunchedInFront) {
    world.installApp("com.example.mail", "Mail", platform::URL::fileURL("/Applications/Mail.app"));
    AppLauncher::launchOrActivate(launches, "com.example.mail");
    settle();  // the running copies, then the completion
    EXPECT_EQ(world.workspaceRequests(), (Requests{SimWorld::Launched{"com.example.mail", true}}));
    const auto front = platform::workspace()->frontmostApplication();
    ASSERT_TRUE(front.has_value());
    EXPECT_EQ(front->bundleIdentifier, "com.example.mail");
    EXPECT_TRUE(actionLines().empty());
}

TEST_F(AppLauncherTest, MissingAppsAndLaunchErrorsAreLogged) {
    AppLauncher::launchOrActivate(launches, "com.example.nowhere");
    settle();
    EXPECT_TRUE(world.workspaceRequests().empty());
    EXPECT_EQ(actionLines(),
              (std::vector<LogLine>{{LogLevel::error, "No app installed with bundle id com.example.nowhere"}}));

    log.clear();
    world.installApp("com.example.broken", "Broken", platform::URL::fileURL("/Applications/Broken.app"));
    world.setLaunchError("com.example.broken", "damaged");
    AppLauncher::launchOrActivate(launches, "com.example.broken");
    EXPECT_TRUE(actionLines().empty());  // reported by the completion, later
    settle();
    // The system's reason is public: it is what the user acts on.
    EXPECT_EQ(actionLines(), (std::vector<LogLine>{{LogLevel::error,
                                                    "Could not launch com.example.broken: "
                                                    "The application could not be launched: damaged."}}));
}

TEST_F(AppLauncherTest, RevealSelectsAnExistingItemAfterExpandingTheTilde) {
    std::filesystem::create_directories(home.path() / "Downloads");
    platform::testing::writeFixtureFile(home.path() / "My Notes.txt", "x");

    AppLauncher::reveal("~/Downloads");
    AppLauncher::reveal((home.path() / "My Notes.txt").string());
    EXPECT_EQ(world.workspaceRequests(), (Requests{SimWorld::Revealed{{home.path() / "Downloads"}},
                                                   SimWorld::Revealed{{home.path() / "My Notes.txt"}}}));
    EXPECT_TRUE(actionLines().empty());
}

TEST_F(AppLauncherTest, RevealOfNothingLogsThePathAsGiven) {
    for (const char* path : {"~/Gone/old.txt", "/nowhere/at/all", "~nobody/x"}) {
        log.clear();
        AppLauncher::reveal(path);
        EXPECT_EQ(actionLines(), (std::vector<LogLine>{{LogLevel::error, std::string("Nothing at ") + path}}));
    }
    EXPECT_TRUE(world.workspaceRequests().empty());
}

}  // namespace
