// Keep awake, the lid watcher, the focus timer, the note and the clipboard history in the
// coordinator: what it builds them from, the moments they take part in, the routes that reach
// them, the notifications, and the focus timer's hold on keep awake.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ActionKit/ActionRunner.h"
#include "AwakeKit/AwakeController.h"
#include "AwakeKit/LidWatcher.h"
#include "ClipboardKit/ClipboardMonitor.h"
#include "CoreKit/bindings/MappingStore.h"
#include "CoreKit/settings/AppSettings.h"
#include "NotepadKit/Notepad.h"
#include "Pellory/app/AppCoordinator.h"
#include "Pellory/tests/LaunchFixture.h"
#include "Pellory/ui/panels/Toast.h"
#include "PlatformKit/dispatch/GlobalQueue.h"
#include "PlatformKit/files/FileWriter.h"
#include "PlatformKit/files/Files.h"
#include "PomodoroKit/PomodoroController.h"
#include "PlatformKit/dispatch/WorkQueue.h"

using namespace pellory;

namespace {

class EverydayServicesTest : public pellory::testing::LaunchFixture {
protected:
    AwakeController& awake() { return *coordinator->awake(); }
    PomodoroController& pomodoro() { return *coordinator->pomodoro(); }
    Notepad& notepad() { return *coordinator->notepad(); }
    ClipboardMonitor& clipboard() { return *coordinator->clipboard(); }

    std::string fileText(const std::filesystem::path& path) {
        auto read = platform::files::readFile(path, platform::files::largestOwnFile);
        return read ? *read : "<unreadable>";
    }
    std::optional<Toast::TestingView> toast() { return shell.toast.viewForTesting(); }
    // Keep awake asks logind on its queue; its answer comes back through the main queue.
    // Until nothing is left: an answer may queue more work (a superseded take queues its release).
    void settle() {
        do platform::testing::waitForAllWork();
        while (main.runUntilIdle() > 0);
    }
};

TEST_F(EverydayServicesTest, TheServicesAreBuiltFromTheSettingsAndTakePartInOrder) {
    {
        AppSettings settings(std::make_shared<platform::Defaults>(defaultsDomain), diagnostics);
        settings.setClipboardEnabled(false);
        settings.setClipboardMaximumItems(25);
        settings.setClipboardClearOnQuit(true);
    }
    coordinator = makeCoordinator();
    EXPECT_EQ(coordinator->participantNames(),
              (std::vector<std::string>{"input engines", "selection", "lid watcher", "network", "clipboard history",
                                        "notepad", "folder server"}));

    EXPECT_FALSE(clipboard().isEnabled());
    EXPECT_FALSE(clipboard().isWatching());
    EXPECT_EQ(clipboard().policy().maximumItems, 25);
    EXPECT_TRUE(clipboard().policy().clearOnQuit);
    EXPECT_EQ(clipboard().policy().maximumTextLength, 128000u);
    EXPECT_EQ(clipboard().policy().excludedBundleIDs, ClipboardPolicy::defaultExclusions());
    EXPECT_EQ(clipboard().storeURL(), MappingStore::supportDirectory() / "clipboard.json");

    EXPECT_EQ(notepad().fileURL(), Notepad::defaultURL());
    EXPECT_EQ(notepad().debounce(), platform::seconds(0.5));
    EXPECT_EQ(pomodoro().config(), (PomodoroConfig{25, 5, 15, 4, true, true}));
    EXPECT_FALSE(pomodoro().isRunning());
    EXPECT_FALSE(awake().isActive());
    EXPECT_FALSE(coordinator->lid()->isStarted()) << "nothing runs before start";

    // The monitor's switch and policy flow back into the settings, one value each.
    clipboard().setEnabled(true);
    auto policy = clipboard().policy();
    policy.maximumItems = 20;
    policy.clearOnQuit = false;
    clipboard().setPolicy(policy);
    EXPECT_TRUE(coordinator->settings()->isClipboardEnabled());
    EXPECT_EQ(coordinator->settings()->clipboardMaximumItems(), 20);
    EXPECT_FALSE(coordinator->settings()->clipboardClearOnQuit());
    AppSettings reread(std::make_shared<platform::Defaults>(defaultsDomain), diagnostics);
    EXPECT_TRUE(reread.isClipboardEnabled());
    EXPECT_EQ(reread.clipboardMaximumItems(), 20);

    coordinator->start();
    EXPECT_TRUE(coordinator->lid()->isStarted());
}

// The note is written when the computer sleeps or powers off, and at quit, where the clipboard
// history is forgotten only when the policy says so.
TEST_F(EverydayServicesTest, SleepPowerOffAndQuitWriteTheNoteAndQuitForgetsTheHistoryWhenAsked) {
    struct Case {
        const char* name;
        std::function<void()> moment;
    };
    const std::vector<Case> moments{
        {"will sleep", [this] { sim.sessionEvents().postWillSleep(); }},
        {"will power off", [this] { sim.sessionEvents().postWillPowerOff(); }},
        {"quit", [this] { coordinator->quit(); }},
    };
    for (const bool clearOnQuit : {false, true}) {
        for (const auto& [name, moment] : moments) {
            SCOPED_TRACE(std::string(name) + (clearOnQuit ? ", clearing on quit" : ", keeping on quit"));
            std::filesystem::remove(MappingStore::supportDirectory() / "clipboard.json");
            coordinator = makeCoordinator();
            auto policy = clipboard().policy();
            policy.clearOnQuit = clearOnQuit;
            clipboard().setPolicy(policy);
            clipboard().setEnabled(true);
            sim.pasteboard().copyText(std::string("copied before ") + name);
            main.advance(ClipboardMonitor::pollInterval);
            platform::testing::waitForAllWork();  // its source, asked off the main thread
            main.runUntilIdle();
            ASSERT_EQ(clipboard().history().items().size(), 1u);
            clipboard().waitUntilStored();
            // A history forgotten at quit never reaches the disk.
            ASSERT_EQ(std::filesystem::exists(clipboard().storeURL()), !clearOnQuit);

            notepad().setText(std::string("written at ") + name);
            ASSERT_TRUE(notepad().hasPendingSave());
            moment();
            main.runUntilIdle();
            EXPECT_FALSE(notepad().hasPendingSave());
            EXPECT_EQ(fileText(Notepad::defaultURL()), std::string("written at ") + name);

            const bool forgotten = clearOnQuit && std::string(name) == "quit";
            EXPECT_EQ(clipboard().history().items().empty(), forgotten);
            EXPECT_EQ(std::filesystem::exists(clipboard().storeURL()), !clearOnQuit);
            coordinator.reset();
        }
    }
}

TEST_F(EverydayServicesTest, TheActionRunnerReachesKeepAwakeTheFocusTimerTheClipboardAndTheNote) {
    coordinator = makeCoordinator();
    auto& actions = *coordinator->actions();

    actions.run(ActionSpec::toggleAwake());
    settle();
    ASSERT_TRUE(awake().isActive());
    EXPECT_EQ(sim.power().held().at(0).name, "Pellory: Indefinitely");
    actions.run(ActionSpec::toggleAwake());
    settle();
    EXPECT_FALSE(awake().isActive());

    // A shortcut's toggle that takes no hold says so where the user looks.
    sim.power().failure = platform::PowerError{"logind is not running on the system bus."};
    actions.run(ActionSpec::toggleAwake());
    settle();
    EXPECT_FALSE(awake().isActive());
    ASSERT_TRUE(toast());
    EXPECT_EQ(toast()->message, "Keep Awake could not turn on");
    EXPECT_EQ(toast()->kind, Toast::Kind::warning);
    EXPECT_EQ(toast()->detail, awake().lastFailure());
    sim.power().failure.reset();

    struct Step {
        PomodoroAction action;
        PomodoroPhase phase;
        bool running;
    };
    const std::vector<Step> steps{
        {PomodoroAction::startOrPause, PomodoroPhase::focus, true},
        {PomodoroAction::startOrPause, PomodoroPhase::focus, false},
        {PomodoroAction::skipPhase, PomodoroPhase::shortBreak, false},
        {PomodoroAction::startOrPause, PomodoroPhase::shortBreak, true},
        {PomodoroAction::reset, PomodoroPhase::focus, false},
    };
    for (const auto& [action, phase, running] : steps) {
        actions.run(ActionSpec::pomodoro(action));
        EXPECT_EQ(pomodoro().phase(), phase) << name(action);
        EXPECT_EQ(pomodoro().isRunning(), running) << name(action);
    }

    // Before the tray is up there is no settings window to show the history in.
    actions.run(ActionSpec::showClipboardHistory());
    EXPECT_NE(notes().find("[window] asked to open Settings before the tray icon was ready\n"), std::string::npos);
    std::vector<std::string> seen;
    coordinator->presentSettings = [&] { seen.push_back("settings"); };
    coordinator->selectSettingsTab = [&](const std::string& title) { seen.push_back("tab " + title); };
    actions.run(ActionSpec::showClipboardHistory());
    EXPECT_EQ(seen, (std::vector<std::string>{"settings", "tab Clipboard"}));

    // The note's window installs its toggle; until then the request is noted.
    actions.run(ActionSpec::showNotepad());
    EXPECT_NE(notes().find("[window] asked to show the note before its window was ready\n"), std::string::npos);
    int toggles = 0;
    coordinator->toggleNotepad = [&] { ++toggles; };
    actions.run(ActionSpec::showNotepad());
    actions.run(ActionSpec::showNotepad());
    EXPECT_EQ(toggles, 2);
}

TEST_F(EverydayServicesTest, SendingToTheNoteWritesItAtOnceAndAFailedSaveIsAWarning) {
    coordinator = makeCoordinator();
    coordinator->start();

    coordinator->sendToNotepad("  hello  ");
    EXPECT_EQ(fileText(Notepad::defaultURL()), "hello");
    ASSERT_TRUE(toast());
    EXPECT_EQ(toast()->message, "Added to the note");
    EXPECT_EQ(toast()->kind, Toast::Kind::done);
    EXPECT_EQ(toast()->detail, "1 words") << "no singular form";
    coordinator->sendToNotepad("two more");
    EXPECT_EQ(toast()->detail, "3 words");
    EXPECT_EQ(fileText(Notepad::defaultURL()), "hello\n\ntwo more");

    platform::files::testing::failWritesAfter(0);
    notepad().setText("not saved");
    notepad().flush();
    // The file writer fails it; the failure comes back on the main queue.
    platform::files::flushWrites();
    platform::files::testing::clearWriteFault();
    main.runUntilIdle();
    EXPECT_EQ(toast()->message, "The note could not be saved");
    EXPECT_EQ(toast()->kind, Toast::Kind::warning);
    EXPECT_EQ(toast()->detail, "Tried to write to " + Notepad::defaultURL().string());

    // A passage sent that could not be saved ends reported as not saved.
    coordinator->sendToNotepad("saved");
    ASSERT_EQ(toast()->message, "Added to the note");
    platform::files::testing::failWritesAfter(0);
    coordinator->sendToNotepad("lost?");
    platform::files::flushWrites();
    platform::files::testing::clearWriteFault();
    main.runUntilIdle();
    ASSERT_TRUE(toast());
    EXPECT_EQ(toast()->message, "The note could not be saved");
    EXPECT_EQ(toast()->kind, Toast::Kind::warning);
}

// A mouse gesture closes the note's panel before its action runs, unless the action shows
// something that goes with the note; keyboard triggers leave the panel alone.
TEST_F(EverydayServicesTest, AMouseGestureClosesTheNotePanelFirstUnlessItShowsSomethingBesideIt) {
    auto bindings = pellory::testing::launchBindings();
    bindings.push_back(Mapping{platform::UUID::random(), "Note by mouse",
                               Trigger(MouseGestureSpec{{GestureDirection::down}}), ActionSpec::showNotepad(), true,
                               std::nullopt});
    MappingStore(mappingsFile, diagnostics).replaceAll(bindings);
    launch();
    std::vector<std::string> seen;
    coordinator->hideNotepadPanel = [&] {
        seen.push_back(sim.world().windowFrame(window) == pellory::testing::rect(100, 100, 800, 600)
                           ? "hide before the move"
                           : "hide after the move");
    };
    coordinator->toggleNotepad = [&] { seen.push_back("toggle"); };

    drawWithMouse({{500, 500}, {500, 460}, {500, 420}, {500, 380}});
    EXPECT_EQ(sim.world().windowFrame(window), pellory::testing::rect(0, 0, 1440, 875));
    drawWithMouse({{500, 380}, {500, 420}, {500, 460}, {500, 500}});
    pressTileLeft();
    EXPECT_EQ(seen, (std::vector<std::string>{"hide before the move", "toggle"}));
}

TEST_F(EverydayServicesTest, APhaseThatRunsOutPostsItsNotificationAndAFailureIsOnlyLogged) {
    coordinator = makeCoordinator();
    pomodoro().setConfig({1, 1, 1, 2, true, false});
    pomodoro().start();
    // A second more each time: a phase starts on the tick that ended the one before.
    for (int phase = 0; phase < 4; ++phase) main.advance(platform::seconds(61));

    using Shown = std::pair<std::string, std::string>;
    std::vector<Shown> shown;
    std::vector<std::string> identifiers;
    for (const auto& notification : sim.notifications().shown()) {
        shown.push_back({notification.title, notification.body});
        identifiers.push_back(notification.identifier);
    }
    EXPECT_EQ(shown, (std::vector<Shown>{{"Time for a break", "Focus finished."},
                                         {"Back to work", "Short Break finished."},
                                         {"Time for a break", "Focus finished."},
                                         {"Back to work", "Long Break finished."}}));
    for (const auto& identifier : identifiers) EXPECT_TRUE(platform::UUID::parse(identifier).has_value()) << identifier;
    EXPECT_TRUE(log.contains("core", "Pomodoro: Focus ended → Short Break"));
    EXPECT_TRUE(log.contains("core", "Pomodoro: Long Break ended → Focus"));

    sim.notifications().setFailure(platform::NotificationError{"No notification server runs."});
    main.advance(platform::seconds(61));
    EXPECT_EQ(sim.notifications().shown().size(), 4u);
    EXPECT_TRUE(log.contains("core", "Notifications unavailable: No notification server runs."));
}

// The focus timer's keep awake belongs to the session it started: it goes whenever focusing
// stops, and a session the user started is never taken over or ended.
TEST_F(EverydayServicesTest, TheFocusTimersKeepAwakeEndsWithFocusingAndNeverTouchesTheUsersSession) {
    using Step = std::function<void()>;
    const Step startFocus = [this] { pomodoro().start(); };
    const Step userStarts = [this] { awake().start(AwakeMode::keepDisplayOn, AwakeSession::indefinite()); };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        bool awakeAfter;
    };
    const std::vector<Case> cases{
        {"focus runs", {startFocus}, true},
        {"pause", {startFocus, [this] { pomodoro().pause(); }}, false},
        {"stop", {startFocus, [this] { pomodoro().stop(); }}, false},
        {"reset", {startFocus, [this] { pomodoro().reset(); }}, false},
        {"skip", {startFocus, [this] { pomodoro().skip(); }}, false},
        {"runs out into a break", {startFocus, [this] { main.advance(platform::seconds(25 * 60)); }}, false},
        {"runs out and waits",
         {[this] {
              auto config = pomodoro().config();
              config.autoAdvance = false;
              pomodoro().setConfig(config);
              pomodoro().start();
          },
          [this] { main.advance(platform::seconds(25 * 60)); }},
         false},
        {"setting switched off",
         {startFocus,
          [this] {
              auto config = pomodoro().config();
              config.keepAwakeDuringFocus = false;
              pomodoro().setConfig(config);
          }},
         false},
        {"setting off from the start",
         {[this] {
             auto config = pomodoro().config();
             config.keepAwakeDuringFocus = false;
             pomodoro().setConfig(config);
             pomodoro().start();
         }},
         false},
        {"a new focus replaces a running one", {startFocus, [this] { pomodoro().startFocus(10); }}, true},
        {"user's session before focus, focus stops", {userStarts, startFocus, [this] { pomodoro().stop(); }}, true},
        {"user's session started during focus, focus pauses",
         {startFocus, userStarts, [this] { pomodoro().pause(); }},
         true},
        {"user stops it during focus and starts their own, focus skips",
         {startFocus, [this] { awake().stop(); }, userStarts, [this] { pomodoro().skip(); }},
         true},
        {"user stops it during focus; focus resumes after a pause",
         {startFocus, [this] { awake().stop(); }, [this] { pomodoro().pause(); }, startFocus},
         true},
    };
    for (const auto& [name, steps, awakeAfter] : cases) {
        SCOPED_TRACE(name);
        coordinator = makeCoordinator();
        for (const auto& step : steps) {
            step();
            settle();
        }
        EXPECT_EQ(awake().isActive(), awakeAfter);
        EXPECT_EQ(sim.power().held().size(), awakeAfter ? 1u : 0u);
        coordinator.reset();
    }
}

}  // namespace
