#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ActionKit/ActionRunner.h"
#include "ActionKit/AppLauncher.h"
#include "ActionKit/ScreenSnapshot.h"
#include "ActionKit/WindowManager.h"
#include "ActionKit/tests/ActionDesktop.h"
#include "PlatformKit/net/URL.h"
#include "PlatformKit/testing/ManualWork.h"

using namespace pellory;
using namespace pellory::actiontest;
using platform::LogLevel;
using platform::SimWorld;

namespace {

class ActionRunnerTest : public ActionDesktop {
protected:
    ActionRunnerTest() { world.setFrontmost(editor.pid()); }

    void run(const ActionSpec& action) {
        runner.run(action);
        runner.waitForWindowCommands();
        main.runUntilIdle();
    }

    SimWorld::App editor = world.addApp("com.example.editor", "Editor");
    platform::WindowIdentifier window = editor.addWindow(rect(100, 100, 800, 600));
    ActionRunner runner{diagnostics};
};

platform::URL url(const char* text) { return platform::URL::parse(text).value(); }

// Whatever the case and whether it succeeds, the action is logged and noted before anything
// happens; with its slot empty, an action for the application produces those two lines alone.
TEST_F(ActionRunnerTest, EveryActionIsLoggedAndNotedFirst) {
    const struct {
        ActionSpec action;
        std::string text;
        bool slot;
    } cases[] = {
        {ActionSpec::window(WindowCommand::leftHalf), "Left Half", false},
        {ActionSpec::sendKeystroke({8, Modifiers::command}), "Send Super+C", false},
        {ActionSpec::launchOrActivate("com.example.missing"), "Open com.example.missing", false},
        {ActionSpec::revealFile("~/Missing/report.pdf"), "Reveal report.pdf", false},
        {ActionSpec::system(SystemCommand::missionControl), "Show window overview", false},
        {ActionSpec::pomodoro(PomodoroAction::skipPhase), std::string(displayName(PomodoroAction::skipPhase)), true},
        {ActionSpec::fans(FanPreset::toggleBoost), std::string(displayName(FanPreset::toggleBoost)), true},
        {ActionSpec::toggleAwake(), "Toggle Keep Awake", true},
        {ActionSpec::showClipboardHistory(), "Show clipboard history", true},
        {ActionSpec::showSelectionBar(), "Show selection bar", true},
        {ActionSpec::showNotepad(), "Show notepad", true},
    };
    for (const auto& c : cases) {
        log.clear();
        diagnostics.clear();
        world.clearRecords();
        run(c.action);
        settle();
        const auto lines = actionLines();
        const auto noted = notes();
        ASSERT_FALSE(lines.empty()) << c.text;
        ASSERT_FALSE(noted.empty()) << c.text;
        EXPECT_EQ(lines.front(), (LogLine{LogLevel::info, "Running " + c.text}));
        EXPECT_EQ(noted.front(), "[action] running " + c.text);
        if (!c.slot) continue;
        EXPECT_EQ(lines.size(), 1u) << c.text;
        EXPECT_EQ(noted.size(), 1u) << c.text;
        EXPECT_TRUE(world.workspaceRequests().empty()) << c.text;
        EXPECT_TRUE(world.accessibilityCalls().empty()) << c.text;
    }
}

TEST_F(ActionRunnerTest, SlotActionsReachTheirSlotOnce) {
    std::vector<std::string> calls;
    runner.onToggleAwake = [&] { calls.push_back("awake"); };
    runner.onShowClipboard = [&] { calls.push_back("clipboard"); };
    runner.onShowSelectionBar = [&] { calls.push_back("selection"); };
    runner.onShowNotepad = [&] { calls.push_back("notepad"); };
    runner.onPomodoro = [&](PomodoroAction action) { calls.push_back("pomodoro " + std::string(name(action))); };
    runner.onFans = [&](FanPreset preset) { calls.push_back("fans " + std::string(name(preset))); };

    const std::vector<std::pair<ActionSpec, std::string>> cases = {
        {ActionSpec::toggleAwake(), "awake"},
        {ActionSpec::showClipboardHistory(), "clipboard"},
        {ActionSpec::showSelectionBar(), "selection"},
        {ActionSpec::showNotepad(), "notepad"},
        {ActionSpec::pomodoro(PomodoroAction::reset), "pomodoro reset"},
        // Unresolved: the fan owner knows the current preset.
        {ActionSpec::fans(FanPreset::toggleBoost), "fans toggleBoost"},
        {ActionSpec::fans(FanPreset::boost25), "fans boost25"},
    };
    for (const auto& [action, expected] : cases) {
        calls.clear();
        runner.run(action);  // synchronously, inside run
        EXPECT_EQ(calls, std::vector<std::string>{expected});
    }
}

TEST_F(ActionRunnerTest, WindowCommandMovesTheFrontmostAppsFocusedWindow) {
    auto other = world.addApp("com.example.other", "Other");
    auto otherWindow = other.addWindow(rect(50, 50, 300, 200));
    world.setFrontmost(editor.pid());

    run(ActionSpec::window(WindowCommand::leftHalf));
    EXPECT_EQ(world.windowFrame(window), rect(0, 0, 720, 875));
    EXPECT_EQ(world.windowFrame(otherWindow), rect(50, 50, 300, 200));

    run(ActionSpec::window(WindowCommand::restore));
    EXPECT_EQ(world.windowFrame(window), rect(100, 100, 800, 600));
}

// The tray's menu may take the focus as it opens (a window of its own on Wayland): its window
// commands still go to the application that was in front, while a binding still refuses to move
// Pellory's own windows.
TEST_F(ActionRunnerTest, TheMenusWindowCommandMovesTheWindowInFrontAsTheMenuOpened) {
    auto pellory = addPellory();
    auto settings = pellory.addWindow(rect(200, 200, 600, 400));
    world.setFrontmost(editor.pid());
    runner.noteMenuOpening();
    runner.waitForWindowCommands();     // read before the menu's window is up
    world.setFrontmost(pellory.pid());  // which then takes the focus

    runner.runFromMenu(ActionSpec::window(WindowCommand::leftHalf));
    runner.waitForWindowCommands();
    EXPECT_EQ(world.windowFrame(window), rect(0, 0, 720, 875));
    EXPECT_EQ(world.windowFrame(settings), rect(200, 200, 600, 400));

    // Opened over Pellory's own window, the menu leaves it where it is.
    runner.noteMenuOpening();
    runner.runFromMenu(ActionSpec::window(WindowCommand::maximize));
    runner.waitForWindowCommands();
    EXPECT_EQ(world.windowFrame(settings), rect(200, 200, 600, 400));

    // A binding acts on what is in front when it fires.
    run(ActionSpec::window(WindowCommand::maximize));
    EXPECT_EQ(world.windowFrame(settings), rect(200, 200, 600, 400));
    EXPECT_EQ(world.windowFrame(window), rect(0, 0, 720, 875));
}

TEST_F(ActionRunnerTest, WindowCommandWithPelloryFrontmostIsRefusedAndKeepsTheRestoreTable) {
    auto pellory = addPellory();
    auto settings = pellory.addWindow(rect(200, 200, 600, 400));

    run(ActionSpec::window(WindowCommand::leftHalf));  // the editor is frontmost: saved for restore
    world.setFrontmost(pellory.pid());
    world.clearRecords();
    log.clear();

    for (auto command : {WindowCommand::maximize, WindowCommand::restore}) run(ActionSpec::window(command));
    EXPECT_EQ(world.windowFrame(settings), rect(200, 200, 600, 400));
    EXPECT_TRUE(world.accessibilityCalls().empty());
    const LogLine ignored{LogLevel::notice, "Ignoring window command: Pellory itself is frontmost"};
    EXPECT_EQ(actionLines(), (std::vector<LogLine>{{LogLevel::info, "Running Maximize"},
                                                   ignored,
                                                   {LogLevel::info, "Running Restore Previous Size"},
                                                   ignored}));

    // The refused restore took nothing out of the table.
    world.setFrontmost(editor.pid());
    run(ActionSpec::window(WindowCommand::restore));
    EXPECT_EQ(world.windowFrame(window), rect(100, 100, 800, 600));
}

TEST_F(ActionRunnerTest, WindowCommandWithNothingFrontmostEndsAfterTheTwoLines) {
    world.setFrontmost(std::nullopt);
    run(ActionSpec::window(WindowCommand::leftHalf));
    EXPECT_EQ(actionLines(), (std::vector<LogLine>{{LogLevel::info, "Running Left Half"}}));
    EXPECT_EQ(notes(), std::vector<std::string>{"[action] running Left Half"});
    EXPECT_TRUE(world.accessibilityCalls().empty());
}

// Two launch shortcuts pressed in a row bring their programs forward in that order, however long
// each one's reading of the running applications takes.
TEST_F(ActionRunnerTest, LaunchesBringTheirProgramsForwardInTheOrderPressed) {
    auto mail = world.addApp("com.example.mail", "Mail");
    mail.addWindow(rect(0, 0, 400, 300));
    auto chat = world.addApp("com.example.chat", "Chat");
    chat.addWindow(rect(0, 0, 400, 300));
    world.setFrontmost(editor.pid());

    platform::testing::ManualWork work;
    runner.run(ActionSpec::launchOrActivate("com.example.mail"));
    runner.run(ActionSpec::launchOrActivate("com.example.chat"));
    EXPECT_EQ(work.pendingQueues(), (std::vector<std::string>(2, AppLauncher::queueLabel)));
    EXPECT_EQ(world.frontmost(), editor.pid());

    while (work.runNext(AppLauncher::queueLabel)) main.runUntilIdle();
    EXPECT_EQ(world.frontmost(), chat.pid());
    EXPECT_EQ(world.workspaceRequests(), (std::vector<SimWorld::WorkspaceRequest>{SimWorld::Activated{mail.pid()},
                                                                                  SimWorld::Activated{chat.pid()}}));
}

// A window command pressed right after a launch moves the launched program's window, not the
// window that was in front when the keys went down.
TEST_F(ActionRunnerTest, AWindowCommandAfterALaunchMovesTheLaunchedProgramsWindow) {
    auto mail = world.addApp("com.example.mail", "Mail");
    const auto mailWindow = mail.addWindow(rect(200, 200, 400, 300));
    world.setFrontmost(editor.pid());

    {
        platform::testing::ManualWork work;
        runner.run(ActionSpec::launchOrActivate("com.example.mail"));
        runner.run(ActionSpec::window(WindowCommand::leftHalf));
        main.runUntilIdle();
        EXPECT_TRUE(world.accessibilityCalls().empty());  // held behind the launch

        while (work.runNext(AppLauncher::queueLabel)) main.runUntilIdle();
    }
    runner.waitForWindowCommands();
    EXPECT_EQ(world.windowFrame(mailWindow), rect(0, 0, 720, 875));
    EXPECT_EQ(world.windowFrame(window), rect(100, 100, 800, 600));
}

// A window command fired on an engine's thread goes straight to the window queue while nothing
// fired before it waits for the main queue and no launch is on its way; otherwise it waits its
// turn on the main queue, so it still moves the launched program's window.
TEST_F(ActionRunnerTest, AFiredWindowCommandSkipsTheMainQueueOnlyWhenNothingWaitsBeforeIt) {
    auto mail = world.addApp("com.example.mail", "Mail");
    const auto mailWindow = mail.addWindow(rect(200, 200, 400, 300));
    world.setFrontmost(editor.pid());

    EXPECT_TRUE(runner.runFromHere(ActionSpec::window(WindowCommand::leftHalf)));
    runner.waitForWindowCommands();
    EXPECT_EQ(world.windowFrame(window), rect(0, 0, 720, 875));
    EXPECT_EQ(actionLines().front(), (LogLine{LogLevel::info, "Running Left Half"}));
    world.clearRecords();

    {
        platform::testing::ManualWork work;
        const auto launch = ActionSpec::launchOrActivate("com.example.mail");
        const auto maximize = ActionSpec::window(WindowCommand::maximize);
        EXPECT_FALSE(runner.runFromHere(launch));
        // Behind an action still waiting for the main queue.
        EXPECT_FALSE(runner.runFromHere(maximize));
        runner.runFired(launch);
        runner.runFired(maximize);
        // Behind a launch on its way.
        EXPECT_FALSE(runner.runFromHere(maximize));
        runner.runFired(maximize);
        main.runUntilIdle();
        EXPECT_TRUE(world.accessibilityCalls().empty());

        while (work.runNext(AppLauncher::queueLabel)) main.runUntilIdle();
    }
    runner.waitForWindowCommands();
    main.runUntilIdle();
    EXPECT_NE(world.windowFrame(mailWindow), rect(200, 200, 400, 300));
    EXPECT_EQ(world.windowFrame(window), rect(0, 0, 720, 875));

    // Once every answer is back, fired window commands go straight again.
    EXPECT_TRUE(runner.runFromHere(ActionSpec::window(WindowCommand::leftHalf)));
    runner.waitForWindowCommands();
    EXPECT_EQ(world.windowFrame(mailWindow), rect(0, 0, 720, 875));
}

// launch still brings its program forward, and the command, asked of a runner that is gone,
// moves nothing.
TEST_F(ActionRunnerTest, ARunnerGoneBeforeItsLaunchAnsweredMovesNoWindow) {
    auto mail = world.addApp("com.example.mail", "Mail");
    const auto mailWindow = mail.addWindow(rect(200, 200, 400, 300));
    platform::testing::ManualWork work;
    auto owner = std::make_unique<ActionRunner>(diagnostics);
    owner->run(ActionSpec::launchOrActivate("com.example.mail"));
    owner->run(ActionSpec::window(WindowCommand::leftHalf));
    owner.reset();

    work.runAll();
    main.runUntilIdle();
    EXPECT_EQ(world.frontmost(), mail.pid());
    EXPECT_EQ(world.windowFrame(mailWindow), rect(200, 200, 400, 300));
    EXPECT_EQ(world.windowFrame(window), rect(100, 100, 800, 600));
}

// Window snapping has a manager of its own: its moves are not this runner's to undo.
TEST_F(ActionRunnerTest, RestoreDoesNotUndoAnotherManagersMove) {
    WindowManager snapper;
    snapper.apply(WindowCommand::rightHalf, editor.pid(), ScreenSnapshot::current());
    snapper.waitUntilIdle();
    const auto snapped = world.windowFrame(window);

    run(ActionSpec::window(WindowCommand::restore));
    EXPECT_EQ(world.windowFrame(window), snapped);
    EXPECT_EQ(actionLines().back(),
              (LogLine{LogLevel::notice, "Nothing to restore for pid " + std::to_string(editor.pid())}));
}

// A URL's credentials, query and fragment never reach a log; the workspace gets it whole.
TEST_F(ActionRunnerTest, OpenURLLogsOnlySchemeHostAndPath) {
    const auto secret = url("https://ann:hunter2@example.com:8443/reset/confirm?token=abc123#step2");
    world.refuseToOpen(secret);  // a URL nothing opens is dropped without a word
    run(ActionSpec::openURL(secret));

    const std::string shown = "Open https://example.com:8443/reset/confirm";
    EXPECT_EQ(actionLines(), (std::vector<LogLine>{{LogLevel::info, "Running " + shown}}));
    EXPECT_EQ(notes(), std::vector<std::string>{"[action] running " + shown});
    EXPECT_EQ(world.workspaceRequests(), std::vector<SimWorld::WorkspaceRequest>{SimWorld::OpenedURL{secret}});
    // The display text stays whole for the user interface.
    EXPECT_EQ(ActionSpec::openURL(secret).displayString(), "Open " + secret.absoluteString());
}

}  // namespace
