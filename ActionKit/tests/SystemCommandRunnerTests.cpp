#include <gtest/gtest.h>

#include <expected>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ActionKit/FinderOpener.h"
#include "ActionKit/SystemCommandRunner.h"
#include "ActionKit/tests/ActionDesktop.h"
#include "CoreKit/input/SyntheticEvents.h"
#include "PlatformKit/process/ChildProcess.h"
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
        settle();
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
    EXPECT_EQ(actionLines(), (std::vector<LogLine>{{LogLevel::info, "Typing Ctrl+W"}, {LogLevel::info, "Typing Ctrl+C"}}));
    EXPECT_EQ(world.frontmostAskedOnMainThread(), 0u);
}

TEST_F(SystemCommandRunnerTest, CloseWindowGoesToPelloryButQuitIsRefused) {
    world.setFrontmost(addPellory().pid());
    run(SystemCommand::closeWindow);
    EXPECT_EQ(keys(platform::EventTypes::keyDown).size(), 1u);

    run(SystemCommand::quitApplication);
    EXPECT_EQ(actionLines(), (std::vector<LogLine>{{LogLevel::info, "Typing Ctrl+W"},
                                                   {LogLevel::notice, "Refusing to quit Pellory itself"}}));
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
    EXPECT_EQ(world.frontmostAskedOnMainThread(), 0u);
}

// Next and Previous desktop move along the workspaces, round at the ends, and say so where there is
// nowhere to go.
TEST_F(SystemCommandRunnerTest, NextAndPreviousDesktopMoveAlongTheDesktops) {
    world.setDesktops(3, 2);
    // The window manager is asked off the main thread, with the launches, and its answer waited for there.
    {
        platform::testing::ManualWork held({std::string(AppLauncher::queueLabel)});
        SystemCommandRunner::run(SystemCommand::nextFullScreenApp, diagnostics, launches);
        SystemCommandRunner::run(SystemCommand::quitApplication, diagnostics, launches);
        EXPECT_TRUE(world.workspaceRequests().empty());
        EXPECT_EQ(held.pending(), 2u);
        held.runAll();
    }
    settle();
    EXPECT_EQ(world.workspaceRequests(), (Requests{SimWorld::ShownDesktop{0}, SimWorld::Terminated{editor.pid()}}));
    world.clearRecords();
    log.clear();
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

// xdg-mime as a test scripts it: every request is kept, and each answers with the one outcome set.
class ScriptedXdgMime {
public:
    void answer(std::expected<platform::ProcessResult, platform::ProcessError> outcome) {
        std::lock_guard lock(mutex_);
        outcome_ = std::move(outcome);
    }
    void names(const std::string& output) { answer(platform::ProcessResult{.standardOutput = output}); }
    std::vector<platform::ProcessRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    FinderOpener::ProcessRunner runner() {
        return [this](const platform::ProcessRequest& request) {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
            return outcome_;
        };
    }

private:
    mutable std::mutex mutex_;
    std::expected<platform::ProcessResult, platform::ProcessError> outcome_ = platform::ProcessResult{};
    std::vector<platform::ProcessRequest> requests_;
};

const platform::ProcessError xdgMimeMissing{platform::ProcessError::Kind::notFound, "not on PATH", "xdg-mime"};

TEST(DefaultFileManagerTest, NamesTheEntryXdgMimeGivesForFolders) {
    const struct {
        std::expected<platform::ProcessResult, platform::ProcessError> outcome;
        std::expected<std::string, std::string> expected;
    } cases[] = {
        {platform::ProcessResult{.standardOutput = "thunar.desktop\n"}, "thunar"},
        {platform::ProcessResult{.standardOutput = "org.gnome.Nautilus.desktop"}, "org.gnome.Nautilus"},
        {platform::ProcessResult{.standardOutput = "nemo.desktop;org.gnome.Nautilus.desktop;\n"}, "nemo"},
        {platform::ProcessResult{.standardOutput = "\n"},
         std::unexpected(std::string("No default file manager is set for folders"))},
        {platform::ProcessResult{.standardOutput = ".desktop\n"},
         std::unexpected(std::string("No default file manager is set for folders"))},
        {platform::ProcessResult{.standardOutput = "thunar\n"},
         std::unexpected(std::string("No default file manager is set for folders"))},
        {std::unexpected(xdgMimeMissing),
         std::unexpected(std::string(
             "xdg-mime, which names the default file manager, is not installed (it comes with xdg-utils)"))},
        {platform::ProcessResult{.exitStatus = 4, .standardOutput = "thunar.desktop\n"},
         std::unexpected(std::string("xdg-mime could not say which program opens folders (exit status 4)"))},
        {platform::ProcessResult{.exitStatus = 143, .standardOutput = "thunar.desktop\n", .timedOut = true},
         std::unexpected(std::string("xdg-mime did not say which program opens folders in time"))},
    };
    for (const auto& c : cases) {
        ScriptedXdgMime xdgMime;
        xdgMime.answer(c.outcome);
        EXPECT_EQ(FinderOpener::defaultFileManager(xdgMime.runner()), c.expected)
            << (c.outcome ? c.outcome->standardOutput : c.outcome.error().detail);
        ASSERT_EQ(xdgMime.requests().size(), 1u);
        EXPECT_EQ(xdgMime.requests()[0].executable, "xdg-mime");
        EXPECT_EQ(xdgMime.requests()[0].arguments, (std::vector<std::string>{"query", "default", "inode/directory"}));
        EXPECT_GT(xdgMime.requests()[0].timeout, platform::Duration::zero());
    }
}

class FinderOpenerTest : public SystemCommandRunnerTest {
protected:
    FinderOpenerTest() {
        xdgMime.names("thunar.desktop\n");
        world.installApp("thunar", "Thunar", platform::URL::fileURL("/usr/share/applications/thunar.desktop"));
    }
    void openFileManager() { FinderOpener::open(launches, xdgMime.runner()); }
    std::string homeName() const { return home.path().filename().string(); }

    ScriptedXdgMime xdgMime;
};

// Another file manager's window, or a window of the editor, is no reason to open one.
TEST_F(FinderOpenerTest, ARunningDefaultFileManagerIsBroughtForwardNotStartedAgain) {
    auto other = world.addApp("org.gnome.Nautilus", "Files");
    other.addWindow(rect(100, 100, 700, 500));
    auto thunar = world.addApp("thunar", "Thunar");
    thunar.addWindow(rect(100, 100, 700, 500));
    world.setFrontmost(editor.pid());

    openFileManager();
    settle();
    EXPECT_EQ(world.workspaceRequests(), (Requests{SimWorld::Activated{thunar.pid()}}));
    EXPECT_EQ(world.frontmost(), thunar.pid());
    EXPECT_TRUE(actionLines().empty());
}

TEST_F(FinderOpenerTest, WithoutARunningDefaultFileManagerItOpensAtHome) {
    world.addApp("org.gnome.Nautilus", "Files").addWindow(rect(100, 100, 700, 500));
    openFileManager();
    settle();
    EXPECT_EQ(world.workspaceRequests(), (Requests{SimWorld::ShownFolder{home.path()}}));
    EXPECT_EQ(actionLines(),
              (std::vector<LogLine>{{LogLevel::info, "Opening a file manager window at " + homeName()}}));
}

// A file manager left running without windows is asked for one at home instead.
TEST_F(FinderOpenerTest, ARunningFileManagerWithoutAWindowIsAskedForOneAtHome) {
    auto thunar = world.addApp("thunar", "Thunar");
    thunar.setWindowless(true);
    openFileManager();
    settle();
    EXPECT_EQ(world.workspaceRequests(),
              (Requests{SimWorld::Activated{thunar.pid()}, SimWorld::ShownFolder{home.path()}}));
    EXPECT_EQ(actionLines(),
              (std::vector<LogLine>{{LogLevel::info, "thunar has no window here to bring forward; asking it for one"},
                                    {LogLevel::info, "Opening a file manager window at " + homeName()}}));
}

// With no default file manager known, the opener opens home as before, and the log says why.
TEST_F(FinderOpenerTest, WithoutAKnownDefaultTheOpenerOpensHome) {
    const struct {
        std::expected<platform::ProcessResult, platform::ProcessError> outcome;
        std::string why;
    } cases[] = {
        {std::unexpected(xdgMimeMissing),
         "xdg-mime, which names the default file manager, is not installed (it comes with xdg-utils)"},
        {platform::ProcessResult{.standardOutput = ""}, "No default file manager is set for folders"},
        {platform::ProcessResult{.standardOutput = "gone.desktop\n"},
         "The default file manager, gone, is not installed"},
    };
    world.addApp("org.gnome.Nautilus", "Files").addWindow(rect(100, 100, 700, 500));
    for (const auto& c : cases) {
        log.clear();
        world.clearRecords();
        xdgMime.answer(c.outcome);
        openFileManager();
        settle();
        EXPECT_EQ(world.workspaceRequests(), (Requests{SimWorld::OpenedURL{homeURL()}})) << c.why;
        EXPECT_EQ(actionLines(),
                  (std::vector<LogLine>{{LogLevel::notice, c.why + "; opening a file manager window at " + homeName() +
                                                               " with the usual opener"}}));
    }
}

// Home is where it would fall back to: there is nowhere further to go.
TEST_F(FinderOpenerTest, AHomeThatDoesNotOpenIsNotRetried) {
    world.refuseToOpen(homeURL());
    xdgMime.answer(std::unexpected(xdgMimeMissing));
    openFileManager();
    settle();
    EXPECT_EQ(world.workspaceRequests(), (Requests{SimWorld::OpenedURL{homeURL()}}));
}

// xdg-mime and the process scan run on the launches queue: the main thread keeps drawing.
TEST_F(FinderOpenerTest, TheDefaultIsAskedForOffTheMainThread) {
    auto thunar = world.addApp("thunar", "Thunar");
    platform::testing::ManualWork work;
    openFileManager();
    main.runUntilIdle();
    EXPECT_TRUE(xdgMime.requests().empty());
    EXPECT_TRUE(world.workspaceRequests().empty());

    EXPECT_TRUE(work.runNext(AppLauncher::queueLabel));
    main.runUntilIdle();
    EXPECT_EQ(xdgMime.requests().size(), 1u);
    EXPECT_EQ(world.workspaceRequests(), (Requests{SimWorld::Activated{thunar.pid()}}));
    EXPECT_EQ(world.frontmost(), thunar.pid());
}

TEST_F(FinderOpenerTest, RunsOnlyOnTheMainThread) {
    bool refused = false;
    std::thread other([&] {
        try {
            openFileManager();
        } catch (const std::logic_error&) {
            refused = true;
        }
    });
    other.join();
    EXPECT_TRUE(refused);
    EXPECT_TRUE(world.workspaceRequests().empty());
    EXPECT_TRUE(xdgMime.requests().empty());
}

}  // namespace
