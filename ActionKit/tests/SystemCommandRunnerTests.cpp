#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ActionKit/FinderOpener.h"
#include "ActionKit/FinderTarget.h"
#include "ActionKit/SystemCommandRunner.h"
#include "ActionKit/tests/ActionDesktop.h"
#include "CoreKit/input/SyntheticEvents.h"
#include "PlatformKit/defaults/Defaults.h"
#include "PlatformKit/testing/ManualWork.h"

using namespace pellory;
using namespace pellory::actiontest;
using platform::LogLevel;
using platform::SimWorld;
using Requests = std::vector<SimWorld::WorkspaceRequest>;

namespace {

class SystemCommandRunnerTest : public ActionDesktop {
protected:
    SystemCommandRunnerTest() { world.setFrontmost(editor.pid()); }

    void run(SystemCommand command) {
        sim.events().clearDelivered();
        SystemCommandRunner::run(command, diagnostics, launches);
        sim.events().waitUntilIdle();
    }
    // Key code and modifier flags of each marked event of the type that got through.
    std::vector<std::pair<std::uint16_t, std::uint64_t>> keys(platform::EventType type) {
        std::vector<std::pair<std::uint16_t, std::uint64_t>> result;
        for (const auto& event : sim.events().delivered())
            if (event.type == type && SyntheticEvents::isOurs(event)) result.emplace_back(event.keyCode, event.flags);
        return result;
    }
    platform::URL homeURL() const { return platform::URL::fileURL(home.path().string()); }

    SimWorld::App editor = world.addApp("com.example.editor", "Editor");
};

TEST_F(SystemCommandRunnerTest, KeystrokeCommandsSendTheirCombination) {
    using namespace platform::EventTypes;
    namespace Flags = platform::ModifierFlags;
    const struct {
        SystemCommand command;
        std::uint16_t keyCode;
        std::uint64_t flags;
        std::string text;
    } cases[] = {
        {SystemCommand::closeWindow, 13, Flags::control, "Ctrl+W"},
        {SystemCommand::copy, 8, Flags::control, "Ctrl+C"},
    };
    for (const auto& c : cases) {
        diagnostics.clear();
        run(c.command);
        const std::vector<std::pair<std::uint16_t, std::uint64_t>> expected{{c.keyCode, c.flags}};
        EXPECT_EQ(keys(keyDown), expected) << c.text;
        EXPECT_EQ(keys(keyUp), expected) << c.text;
        EXPECT_EQ(notes(), std::vector<std::string>{"[keystroke] sending " + c.text + " to frontmost app 'Editor'"});
    }
    EXPECT_TRUE(actionLines().empty());
}

TEST_F(SystemCommandRunnerTest, CloseWindowGoesToPelloryButQuitIsRefused) {
    world.setFrontmost(addPellory().pid());
    run(SystemCommand::closeWindow);
    EXPECT_EQ(keys(platform::EventTypes::keyDown).size(), 1u);

    run(SystemCommand::quitApplication);
    EXPECT_EQ(actionLines(), (std::vector<LogLine>{{LogLevel::notice, "Refusing to quit Pellory itself"}}));
    EXPECT_TRUE(world.workspaceRequests().empty());
    EXPECT_TRUE(world.isRunning(world.ownProcessIdentifier()));
}

TEST_F(SystemCommandRunnerTest, QuitAsksTheFrontmostAppPolitely) {
    run(SystemCommand::quitApplication);
    EXPECT_EQ(actionLines(), (std::vector<LogLine>{{LogLevel::info, "Quitting Editor"}}));
    EXPECT_EQ(notes(), std::vector<std::string>{"[action] QUIT 'Editor' (asking its windows to close)"});
    EXPECT_EQ(world.workspaceRequests(), (Requests{SimWorld::Terminated{editor.pid()}}));
    EXPECT_FALSE(world.isRunning(editor.pid()));

    // A refusal is the application's right and is not logged.
    auto stubborn = world.addApp("com.example.stubborn", std::nullopt);
    stubborn.setRefusesTermination(true);
    world.setFrontmost(stubborn.pid());
    log.clear();
    diagnostics.clear();
    run(SystemCommand::quitApplication);
    EXPECT_EQ(actionLines(), (std::vector<LogLine>{{LogLevel::info, "Quitting ?"}}));
    EXPECT_EQ(notes(), std::vector<std::string>{"[action] QUIT '?' (asking its windows to close)"});
    EXPECT_TRUE(world.isRunning(stubborn.pid()));

    world.setFrontmost(std::nullopt);
    log.clear();
    world.clearRecords();
    run(SystemCommand::quitApplication);
    EXPECT_TRUE(actionLines().empty());
    EXPECT_TRUE(world.workspaceRequests().empty());
}

// Next and Previous desktop move along the workspaces, round at the ends, and say so where there is
// nowhere to go.
TEST_F(SystemCommandRunnerTest, NextAndPreviousDesktopMoveAlongTheDesktops) {
    world.setDesktops(3, 2);
    run(SystemCommand::nextFullScreenApp);
    run(SystemCommand::nextFullScreenApp);
    run(SystemCommand::previousFullScreenApp);
    run(SystemCommand::previousFullScreenApp);
    EXPECT_EQ(world.workspaceRequests(), (Requests{SimWorld::ShownDesktop{0}, SimWorld::ShownDesktop{1},
                                                   SimWorld::ShownDesktop{0}, SimWorld::ShownDesktop{2}}));
    EXPECT_TRUE(sim.events().delivered().empty());
    EXPECT_TRUE(actionLines().empty());

    world.setDesktops(1, 0);
    run(SystemCommand::previousFullScreenApp);
    EXPECT_EQ(actionLines(), (std::vector<LogLine>{{LogLevel::error,
                                                    "Could not move to the previous desktop: there is no other "
                                                    "desktop, or no window manager answered"}}));
}

TEST_F(SystemCommandRunnerTest, MissionControlIsReportedUnsupported) {
    run(SystemCommand::missionControl);
    EXPECT_EQ(actionLines(),
              (std::vector<LogLine>{
                  {LogLevel::notice, "The window overview cannot be opened from another program on this desktop"}}));
    EXPECT_TRUE(world.workspaceRequests().empty());
    EXPECT_TRUE(sim.events().delivered().empty());
}

class FinderOpenerTest : public SystemCommandRunnerTest {
protected:
    SimWorld::App finder = world.addApp("com.apple.finder", "Finder");
};

TEST_F(FinderOpenerTest, AnOrdinaryFinderWindowIsBroughtForward) {
    finder.addWindow(rect(100, 100, 700, 101));
    world.setFrontmost(editor.pid());
    run(SystemCommand::openFinder);
    settle();
    EXPECT_EQ(world.workspaceRequests(), (Requests{SimWorld::Activated{finder.pid()}}));
    EXPECT_EQ(world.frontmost(), finder.pid());
    EXPECT_TRUE(actionLines().empty());
}

// Slivers, panels above the normal layer, hidden windows and other apps' windows do not count.
// The new window opens at home, whatever another system's file-manager preferences say.
TEST_F(FinderOpenerTest, WithoutAnOrdinaryFinderWindowANewOneOpensAtHome) {
    finder.addWindow(rect(100, 100, 700, 100));
    world.setWindowLayer(finder.addWindow(rect(100, 100, 700, 500)), 3);
    world.setWindowOnScreen(finder.addWindow(rect(100, 100, 700, 500)), false);
    editor.addWindow(rect(100, 100, 700, 500));
    platform::Defaults finderDefaults("com.apple.finder");
    finderDefaults.set("NewWindowTarget", "PfDe");

    run(SystemCommand::openFinder);
    settle();
    EXPECT_EQ(world.workspaceRequests(), (Requests{SimWorld::OpenedURL{homeURL()}}));
    EXPECT_EQ(actionLines(), (std::vector<LogLine>{{LogLevel::info, "Opening a file manager window at " +
                                                                        home.path().filename().string()}}));
}

// Home is where it would fall back to: there is nowhere further to go, and nothing to log.
TEST_F(FinderOpenerTest, AHomeThatDoesNotOpenIsNotRetried) {
    world.refuseToOpen(homeURL());
    run(SystemCommand::openFinder);
    settle();
    EXPECT_EQ(world.workspaceRequests(), (Requests{SimWorld::OpenedURL{homeURL()}}));
    EXPECT_EQ(actionLines(), (std::vector<LogLine>{{LogLevel::info, "Opening a file manager window at " +
                                                                        home.path().filename().string()}}));
}

// The window list is the window manager's answer: it is read off the main thread, which keeps
// drawing meanwhile (a read that came back to it would fail this test).
TEST_F(FinderOpenerTest, TheWindowsAreReadOffTheMainThread) {
    finder.addWindow(rect(100, 100, 700, 500));
    platform::testing::ManualWork work;
    run(SystemCommand::openFinder);
    main.runUntilIdle();
    EXPECT_TRUE(world.workspaceRequests().empty());
    EXPECT_EQ(world.frontmost(), editor.pid());

    EXPECT_TRUE(work.runNext(AppLauncher::queueLabel));
    main.runUntilIdle();
    EXPECT_EQ(world.workspaceRequests(), (Requests{SimWorld::Activated{finder.pid()}}));
    EXPECT_EQ(world.frontmost(), finder.pid());
}

TEST_F(FinderOpenerTest, RunsOnlyOnTheMainThread) {
    bool refused = false;
    std::thread other([&] {
        try {
            FinderOpener::open(launches);
        } catch (const std::logic_error&) {
            refused = true;
        }
    });
    other.join();
    EXPECT_TRUE(refused);
    EXPECT_TRUE(world.workspaceRequests().empty());
}

}  // namespace
