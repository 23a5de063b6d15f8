// The input engines as the program runs them: launched by the coordinator's start, driven
// through the simulated desktop, and watched through the state the views read.
#include <gtest/gtest.h>

#include <QWidget>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "CoreKit/bindings/MappingStore.h"
#include "CoreKit/input/EventTap.h"
#include "CoreKit/input/KeyCodes.h"
#include "HotkeyEngine/HotkeyRecorder.h"
#include "Pellory/app/InputEnginesWiring.h"
#include "Pellory/tests/LaunchFixture.h"
#include "Pellory/ui/panels/SnapPreviewWindow.h"
#include "Pellory/ui/panels/Toast.h"
#include "PlatformKit/events/EventTaps.h"
#include "PlatformKit/testing/SimPlatform.h"
#include "gestures/GestureEngine.h"
#include "gestures/SystemGestureSettings.h"
#include "gestures/tests/GestureTestSupport.h"

using namespace pellory;
using pellory::testing::launchBindings;
using pellory::testing::rect;

namespace {

using InputEnginesTest = pellory::testing::LaunchFixture;

// Two fingers (no gesture is recognised from two) moving right from `start` for `duration`.
platform::TouchScript twoFingers(double interval, double start, double duration) {
    platform::TouchScript script(interval);
    script.hand(2, {{start, 0.4, 0.5}, {start + duration, 0.6, 0.5}});
    return script;
}

class InspectorFeedTest : public InputEnginesTest {
protected:
    // The time stamps of the frames the feed published while `script` played, in order.
    std::vector<double> publish(const platform::TouchScript& script) {
        std::vector<double> times;
        platform::ScopedConnection connection = engines().frameChanged.connect([&] {
            const auto& frame = engines().latestFrame();
            if (frame && (times.empty() || times.back() != frame->timestamp)) times.push_back(frame->timestamp);
        });
        sim.multitouch().play(script);
        settle();
        return times;
    }
};

TEST_F(InputEnginesTest, ATypedShortcutMovesTheFrontmostWindow) {
    launch();
    pressTileLeft();
    EXPECT_EQ(sim.world().windowFrame(window), rect(0, 0, 720, 875));

    // A binding added later reaches the engine through the store.
    sim.world().setWindowFrame(window, rect(100, 100, 800, 600));
    coordinator->store()->replaceAll({});
    pressTileLeft();
    EXPECT_EQ(sim.world().windowFrame(window), rect(100, 100, 800, 600));
    EXPECT_FALSE(engines().mouseGestures()->isRunning());
}

// The taps are made on their own threads: a display server slow to answer never holds up the
// launch, and what the taps answer reaches the views when it comes.
TEST_F(InputEnginesTest, TheLaunchNeverWaitsForTheTapsToBeMade) {
    for (const bool granted : {true, false}) {
        SCOPED_TRACE(granted ? "made" : "refused");
        if (!granted) withholdPermission();
        sim.events().holdTapCreation(true);
        coordinator = makeCoordinator();
        coordinator->scheduleStart();
        int changes = 0;
        platform::ScopedConnection connection = engines().changed.connect([&] { ++changes; });
        main.advance(platform::seconds(3));
        // Hotkeys, window snapping and mouse gestures wait inside the backend; the launch's turn
        // is over, and the program does not say it is up before they answer.
        sim.events().waitForHeldCreations(3);
        const auto up = [&] {
            return log.contains("core", "Started: the engines and the windows of the first launch are up");
        };
        EXPECT_FALSE(up());
        EXPECT_TRUE(engines().isHotkeyEngineRunning()) << "being made counts as started";
        EXPECT_EQ(engines().engineError(), std::nullopt);
        EXPECT_EQ(engines().snapError(), std::nullopt);

        changes = 0;
        sim.events().holdTapCreation(false);
        answerTapStarts();
        EXPECT_GT(changes, 0) << "the views are not told";
        EXPECT_TRUE(up());
        EXPECT_EQ(engines().isHotkeyEngineRunning(), granted);
        EXPECT_EQ(engines().engineError().has_value(), !granted);
        EXPECT_EQ(engines().snapError().has_value(), !granted);
        EXPECT_EQ(engines().blockingPermission(),
                  granted ? std::nullopt : std::optional<Permission>(Permission::accessibility));
        if (granted) {
            pressTileLeft();
            EXPECT_EQ(sim.world().windowFrame(window), rect(0, 0, 720, 875));
        }
        coordinator.reset();
        log.clear();
    }
}

TEST_F(InputEnginesTest, WhileAShortcutIsRecordedABoundCombinationReachesTheRecorderInsteadOfFiring) {
    launch();
    const platform::ScopedConnection passing = passKeysWhileRecording(engines().hotkeys(), shell.recording);
    sim.world().setWindowFrame(window, rect(100, 100, 800, 600));
    auto recorder = std::make_unique<HotkeyRecorder>(std::nullopt, HotkeyPurpose::trigger, shell.recording);
    recorder->begin();

    pressTileLeft();
    EXPECT_EQ(sim.world().windowFrame(window), rect(100, 100, 800, 600));
    const auto delivered = sim.events().delivered();
    ASSERT_FALSE(delivered.empty());
    EXPECT_EQ(delivered.front().type, platform::EventTypes::keyDown);
    EXPECT_EQ(delivered.front().keyCode, KeyCodes::leftArrow);

    // A recorder that goes away while recording ends the pass as well.
    recorder.reset();
    pressTileLeft();
    EXPECT_EQ(sim.world().windowFrame(window), rect(0, 0, 720, 875));
}

TEST_F(InputEnginesTest, TheMasterSwitchStopsAndRestartsTheEngines) {
    launch();
    int changes = 0;
    platform::ScopedConnection connection = engines().changed.connect([&] { ++changes; });

    engines().setEnabled(false);
    expectEngines(false);
    EXPECT_GT(changes, 0);
    pressTileLeft();
    EXPECT_EQ(sim.world().windowFrame(window), rect(100, 100, 800, 600));

    // Snapping switched on while everything is off stays off.
    engines().setWindowSnappingEnabled(false);
    engines().setWindowSnappingEnabled(true);
    EXPECT_FALSE(engines().snapper()->isRunning());

    engines().setEnabled(true);
    expectEngines(true);
    pressTileLeft();
    EXPECT_EQ(sim.world().windowFrame(window), rect(0, 0, 720, 875));
}

// Where the compositor tells window drags but cannot for now, the views read that snapping is
// unavailable and why, and hear when it can again.
TEST_F(InputEnginesTest, SnappingIsUnavailableWhileTheCompositorCannotTellDragsAndStartsWhenItCan) {
    const std::string why = "The compositor's extension is not running.";
    sim.events().setTellsWindowDrags(true);
    sim.events().setWindowDragsUnavailable(why);
    launch();
    EXPECT_EQ(engines().snapError(), std::nullopt);
    EXPECT_EQ(engines().snappingUnavailable(), "Window snapping is unavailable. " + why);
    EXPECT_FALSE(engines().snapper()->isRunning());

    int changes = 0;
    platform::ScopedConnection connection = engines().changed.connect([&] { ++changes; });
    sim.events().setWindowDragsUnavailable(std::nullopt);
    settle();
    EXPECT_GT(changes, 0) << "the views are not told";
    EXPECT_EQ(engines().snappingUnavailable(), std::nullopt);
    EXPECT_TRUE(engines().snapper()->isRunning());

    changes = 0;
    sim.events().setWindowDragsUnavailable(why);
    settle();
    EXPECT_GT(changes, 0) << "the views are not told";
    EXPECT_EQ(engines().snappingUnavailable(), "Window snapping is unavailable. " + why);
    // Switched off, snapping is not unavailable: it is off.
    engines().setWindowSnappingEnabled(false);
    EXPECT_EQ(engines().snappingUnavailable(), std::nullopt);
}

TEST_F(InputEnginesTest, AWithheldPermissionIsPolledUntilItsGrantRestartsTheEngines) {
    withholdPermission();
    launch();
    const std::string reason = EventTapError{EventTapError::Kind::creationFailed}.description();
    EXPECT_EQ(engines().engineError(), reason);
    EXPECT_EQ(engines().blockingPermission(), Permission::accessibility);
    EXPECT_FALSE(engines().isHotkeyEngineRunning());
    EXPECT_TRUE(engines().isGestureEngineRunning());
    EXPECT_NE(notes().find("accessibility=denied"), std::string::npos);
    EXPECT_NE(notes().find("[launch] hotkey engine did not start: " + reason), std::string::npos);
    EXPECT_TRUE(log.contains("core", "Hotkey engine did not start"));

    advance(platform::seconds(5));
    EXPECT_FALSE(engines().isHotkeyEngineRunning());

    grantPermission();
    advance(platform::seconds(1));
    answerTapStarts();
    EXPECT_TRUE(log.contains("core", "Permission granted — restarting engines"));
    expectEngines(true);
    EXPECT_EQ(engines().engineError(), std::nullopt);
    EXPECT_EQ(engines().blockingPermission(), std::nullopt);

    // Polling has stopped: a later change goes unread.
    sim.permissions().setAccessibilityTrusted(false);
    advance(platform::seconds(3));
    EXPECT_EQ(coordinator->permissions()->accessibility(), PermissionState::granted);
}

// The desktop takes the running shortcuts away (GNOME's extension switched off): the engine says
// why, a toast tells it once, and it comes back when the desktop can make taps again.
TEST_F(InputEnginesTest, ShortcutsTheDesktopTakesAwayShowAsNotActiveAndComeBackWithIt) {
    launch();
    ASSERT_TRUE(engines().isHotkeyEngineRunning());
    withholdPermission();
    sim.events().tellTapAvailabilityChanged();
    settle();
    answerTapStarts();
    const std::string reason = EventTapError{EventTapError::Kind::creationFailed}.description();
    EXPECT_EQ(engines().engineError(), reason);
    EXPECT_FALSE(engines().isHotkeyEngineRunning());
    EXPECT_EQ(coordinator->permissions()->accessibility(), PermissionState::denied);
    const auto shown = coordinator->toast().viewForTesting();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->message, "Shortcuts are not active");
    EXPECT_EQ(shown->detail, reason);

    grantPermission();
    sim.events().tellTapAvailabilityChanged();
    settle();
    answerTapStarts();
    EXPECT_EQ(engines().engineError(), std::nullopt);
    expectEngines(true);
    pressTileLeft();
    EXPECT_EQ(sim.world().windowFrame(window), rect(0, 0, 720, 875));
}

TEST_F(InputEnginesTest, TheMasterSwitchOffEndsAPollNothingWaitsFor) {
    withholdPermission();
    launch();
    engines().setEnabled(false);
    EXPECT_EQ(engines().engineError(), std::nullopt);
    expectEngines(false);

    grantPermission();
    advance(platform::seconds(3));
    EXPECT_EQ(coordinator->permissions()->accessibility(), PermissionState::denied);
    EXPECT_FALSE(engines().isHotkeyEngineRunning());

    engines().setEnabled(true);
    expectEngines(true);
}

TEST_F(InputEnginesTest, ActivationFeedsTheMouseEngineAndAWakeReopensTheTrackpadStream) {
    launch();
    // The app in front at the start comes from a worker: asking waits for the display server.
    settleWorkers();
    EXPECT_EQ(engines().mouseGestures()->frontmostApp(), "com.example.editor");
    EXPECT_EQ(sim.world().frontmostAskedOnMainThread(), 0u);
    sim.sessionEvents().postDidActivateApplication(platform::RunningApplication{42, "com.example.browser"});
    main.runUntilIdle();
    EXPECT_EQ(engines().mouseGestures()->frontmostApp(), "com.example.browser");
    sim.sessionEvents().postDidActivateApplication(std::nullopt);
    main.runUntilIdle();
    EXPECT_EQ(engines().mouseGestures()->frontmostApp(), std::nullopt);

    ASSERT_TRUE(engines().isGestureEngineRunning());
    sim.sessionEvents().postDidWake();
    main.runUntilIdle();
    EXPECT_TRUE(engines().isGestureEngineRunning());
    EXPECT_NE(notes().find("[gesture] woke from sleep — trackpad stream reopened\n"), std::string::npos);

    // A stopped engine is left alone.
    engines().setEnabled(false);
    sim.sessionEvents().postDidWake();
    main.runUntilIdle();
    EXPECT_FALSE(engines().isGestureEngineRunning());
}

// A computer without a trackpad is normal: the log says so once, and as no error.
TEST_F(InputEnginesTest, NoTrackpadIsOneNoticeNotAnErrorAtEveryStart) {
    sim.multitouch().setDeviceList(std::vector<std::optional<std::int32_t>>{});
    launch();
    for (int i = 0; i < 2; ++i) {
        engines().retryEngines();
        sim.multitouch().changeDevices(std::vector<std::optional<std::int32_t>>{});
        settle();
    }
    std::vector<platform::LogRecord> said;
    for (const auto& record : log.records())
        if (record.category == "gesture" && record.level >= platform::LogLevel::notice) said.push_back(record);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].level, platform::LogLevel::notice);
    EXPECT_EQ(said[0].message, "No trackpad: gestures start when one is connected");
}

// A trackpad plugged in, given to the user or unplugged after launch reaches the engine without a
// restart of the program, and each state without one says why in its own words.
TEST_F(InputEnginesTest, TheGestureEngineFollowsTrackpadsAsTheyComeAndGo) {
    using DeviceList = std::vector<std::optional<std::int32_t>>;
    const std::string denied =
        "Pellory cannot read the touchpad: only the group “input” may, and this session is not in it; run "
        "“sudo usermod -aG input $USER”, then log out and log in again.";
    sim.multitouch().setDeviceList(DeviceList{});
    launch();
    ASSERT_FALSE(engines().isGestureEngineRunning());
    EXPECT_EQ(engines().gestureError(), "No trackpad was found.");

    // The Input Devices row follows, as the platform counts the touchpad in it.
    sim.permissions().setListenEventAccess(platform::ListenEventAccess::denied);
    sim.multitouch().setAccessProblem(denied);
    sim.multitouch().changeDevices(DeviceList{});
    settle();
    EXPECT_FALSE(engines().isGestureEngineRunning());
    EXPECT_EQ(engines().gestureError(), denied);
    EXPECT_EQ(coordinator->permissions()->inputMonitoring(), PermissionState::denied);

    sim.permissions().setListenEventAccess(platform::ListenEventAccess::granted);
    sim.multitouch().setAccessProblem(std::nullopt);
    sim.multitouch().changeDevices(DeviceList{1});
    settle();
    ASSERT_TRUE(engines().isGestureEngineRunning());
    EXPECT_EQ(engines().gestureError(), std::nullopt);
    EXPECT_EQ(coordinator->permissions()->inputMonitoring(), PermissionState::granted);
    EXPECT_NE(notes().find("[gesture] trackpad connected — reading it\n"), std::string::npos);
    sim.multitouch().play(gesturetest::swipe(3, 0.1, 0));
    settle();
    EXPECT_EQ(engines().lastGesture(), gesturetest::spec(3, GestureKind::swipe, GestureDirection::right));

    sim.multitouch().changeDevices(DeviceList{});
    settle();
    EXPECT_FALSE(engines().isGestureEngineRunning());
    EXPECT_EQ(engines().gestureError(), "No trackpad was found.");
    EXPECT_NE(notes().find("[gesture] trackpad gone — No trackpad was found.\n"), std::string::npos);

    // Switched off, the engine stays off whatever comes.
    engines().setEnabled(false);
    sim.multitouch().changeDevices(DeviceList{1});
    settle();
    EXPECT_FALSE(engines().isGestureEngineRunning());
    EXPECT_EQ(engines().gestureError(), std::nullopt);
}

TEST_F(InputEnginesTest, TrackpadAndMouseGesturesRunTheirActionsAndFeedTheRecognitionView) {
    launch();
    const auto swipeRight = gesturetest::spec(3, GestureKind::swipe, GestureDirection::right);
    auto list = coordinator->store()->mappings();
    list.push_back(gesturetest::gestureMapping(swipeRight, "Right half", ActionSpec::window(WindowCommand::rightHalf)));
    coordinator->store()->replaceAll(list);
    int changes = 0;
    platform::ScopedConnection connection = engines().changed.connect([&] { ++changes; });

    sim.multitouch().play(gesturetest::swipe(3, 0.1, 0));
    settle();
    EXPECT_EQ(sim.world().windowFrame(window), rect(720, 0, 720, 875));
    EXPECT_EQ(engines().lastGesture(), swipeRight);
    EXPECT_EQ(changes, 1);

    // An unbound gesture still reaches the feed, and runs nothing.
    const auto swipeLeft = gesturetest::spec(4, GestureKind::swipe, GestureDirection::left);
    sim.multitouch().play(gesturetest::swipe(4, -0.1, 0));
    settle();
    EXPECT_EQ(engines().lastGesture(), swipeLeft);
    EXPECT_EQ(sim.world().windowFrame(window), rect(720, 0, 720, 875));
    engines().clearLastGesture();
    EXPECT_EQ(engines().lastGesture(), std::nullopt);
    EXPECT_EQ(changes, 3);

    // The fixture's mouse gesture: one stroke up maximizes.
    drawWithMouse({{500, 500}, {500, 460}, {500, 420}, {500, 380}});
    EXPECT_EQ(sim.world().windowFrame(window), rect(0, 0, 1440, 875));

    // With the master switch off neither route runs anything.
    engines().setEnabled(false);
    sim.world().setWindowFrame(window, rect(100, 100, 800, 600));
    sim.multitouch().play(gesturetest::swipe(3, 0.1, 0));
    drawWithMouse({{500, 500}, {500, 460}, {500, 420}, {500, 380}});
    EXPECT_EQ(sim.world().windowFrame(window), rect(100, 100, 800, 600));
    EXPECT_EQ(engines().lastGesture(), std::nullopt);
}

TEST_F(InputEnginesTest, RetryStartsWhatCanStartNowAndNothingWhileSwitchedOff) {
    withholdPermission();
    launch();
    ASSERT_TRUE(engines().engineError());
    // The tap can be made again, but the poll sees no Accessibility grant: only Retry restarts.
    sim.events().setPermissionGranted(true);
    advance(platform::seconds(3));
    EXPECT_FALSE(engines().isHotkeyEngineRunning());

    engines().retryEngines();
    answerTapStarts();
    expectEngines(true);
    EXPECT_EQ(engines().engineError(), std::nullopt);
    EXPECT_EQ(engines().blockingPermission(), std::nullopt);
    EXPECT_FALSE(log.contains("core", "Permission granted — restarting engines"));
    EXPECT_FALSE(polls()) << "nothing waits for a grant any more";

    engines().setEnabled(false);
    engines().retryEngines();
    expectEngines(false);
}

// Where the platform has no input backend, no grant can help: no permission is named and
// nothing polls.
TEST_F(InputEnginesTest, WithoutAnInputBackendTheErrorNamesItAndNothingPolls) {
    sim.events().setTapsUnavailable("this system has no input backend yet");
    sim.events().setCanPostEvents(false);
    sim.permissions().setAccessibilityTrusted(false);
    sim.permissions().setListenEventAccess(platform::ListenEventAccess::denied);
    launch();
    const std::string reason = "Could not create the event tap: this system has no input backend yet.";
    EXPECT_EQ(engines().engineError(), reason);
    EXPECT_NE(notes().find("[launch] hotkey engine did not start: " + reason), std::string::npos);
    EXPECT_EQ(engines().blockingPermission(), std::nullopt);
    EXPECT_TRUE(engines().isGestureEngineRunning());
    EXPECT_FALSE(polls());

    // A view that asked for a grant polls until it lets go...
    engines().requestPermission(Permission::accessibility);
    EXPECT_TRUE(polls());
    engines().releasePermissionPoll();
    EXPECT_FALSE(polls());

    // ... or until the grants came and nothing is left to watch for.
    engines().requestPermission(Permission::inputMonitoring);
    sim.permissions().setListenEventAccess(platform::ListenEventAccess::granted);
    sim.permissions().setAccessibilityTrusted(true);
    advance(platform::seconds(1));
    answerTapStarts();
    EXPECT_EQ(coordinator->permissions()->accessibility(), PermissionState::granted);
    EXPECT_EQ(engines().engineError(), reason);
    EXPECT_FALSE(polls());
}

// The first-run window letting go of the poll must not end it while the hotkey engine waits.
TEST_F(InputEnginesTest, ReleasingThePollLeavesItRunningForAHotkeyEngineThatWaits) {
    withholdPermission();
    coordinator = makeCoordinator();
    // Views redraw on the change: the error must come with the permission that blocks.
    int announcedWithoutPermission = 0;
    platform::ScopedConnection connection = engines().changed.connect([&] {
        if (engines().engineError() && !engines().blockingPermission()) ++announcedWithoutPermission;
    });
    coordinator->start();
    answerTapStarts();
    ASSERT_TRUE(engines().engineError());
    EXPECT_EQ(announcedWithoutPermission, 0);

    coordinator->permissions()->beginPolling(1.0);  // as the first-run window's permission step does
    engines().releasePermissionPoll();

    grantPermission();
    advance(platform::seconds(1));
    expectEngines(true);
    EXPECT_EQ(engines().engineError(), std::nullopt);
}

TEST_F(InputEnginesTest, RequestingAPermissionAsksTheSystemAndOpensItsSettingsOnlyWhereItMust) {
    using platform::ListenEventAccess;
    using platform::PermissionKind;
    const struct {
        Permission permission;
        ListenEventAccess inputMonitoring;
        int prompts, requests;
        std::vector<PermissionKind> opened;
    } cases[] = {
        {Permission::accessibility, ListenEventAccess::denied, 1, 0, {PermissionKind::accessibility}},
        // The system asks by itself only while the answer is undetermined.
        {Permission::inputMonitoring, ListenEventAccess::denied, 0, 1, {PermissionKind::inputMonitoring}},
        {Permission::inputMonitoring, ListenEventAccess::unknown, 0, 1, {}},
        {Permission::inputMonitoring, ListenEventAccess::granted, 0, 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << rawValue(c.permission) << ", input access " << static_cast<int>(c.inputMonitoring));
        platform::testing::SimPlatform fresh;
        fresh.permissions().setAccessibilityTrusted(false);
        fresh.permissions().setListenEventAccess(c.inputMonitoring);
        auto subject = makeCoordinator();
        readPermissions();
        subject->inputEngines()->requestPermission(c.permission);
        readPermissions();
        EXPECT_EQ(fresh.permissions().accessibilityPromptCalls(), c.prompts);
        EXPECT_EQ(fresh.permissions().listenEventRequests(), c.requests);
        EXPECT_EQ(fresh.permissions().settingsOpened(), c.opened);
    }
}

TEST_F(InputEnginesTest, GestureConflictsListTheEnabledTrackpadBindingsTheDesktopClaims) {
    coordinator = makeCoordinator();
    const auto fourUp = gesturetest::spec(4, GestureKind::swipe, GestureDirection::up);
    const auto threeUp = gesturetest::spec(3, GestureKind::swipe, GestureDirection::up);
    coordinator->store()->replaceAll({
        gesturetest::gestureMapping(fourUp, "Overview"),
        gesturetest::gestureMapping(fourUp, "Off", ActionSpec::toggleAwake(), false),
        gesturetest::gestureMapping(threeUp, "Three up"),
        launchBindings()[0],
    });
    SystemGestureSettings system;
    system.threeFingerVertical = false;
    system.fourFingerVertical = true;
    system.missionControl = true;
    const auto found = engines().gestureConflicts(system);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].mapping.name, "Overview");
    EXPECT_EQ(found[0].conflict, SystemGestureConflicts::conflict(fourUp, system));

    system.fourFingerVertical = false;
    EXPECT_TRUE(engines().gestureConflicts(system).empty());
}

// Where the desktop lets nothing type, an action that types leaves its combination to the program
// in front, and running it shows the reason instead of vanishing.
TEST_F(InputEnginesTest, AKeystrokeActionWhereNothingCanTypeIsMarkedGrabsNothingAndSaysWhyWhenRun) {
    constexpr std::uint16_t keyC = 8;
    sim.events().setCanPostEvents(false);
    auto bindings = launchBindings();
    const HotkeySpec copyKeys{keyC, Modifiers{Modifiers::control, Modifiers::option}};
    bindings.push_back(Mapping{platform::UUID::random(), "Copy", Trigger(copyKeys),
                               ActionSpec::system(SystemCommand::copy), true, std::nullopt});
    MappingStore(mappingsFile, diagnostics).replaceAll(bindings);
    launch();
    const std::string why = "Pellory cannot type keystrokes on this desktop.";

    const platform::Swallowable::KeyCombination copyCombination{
        keyC, platform::ModifierFlags::control | platform::ModifierFlags::option};
    const platform::Swallowable::KeyCombination tileCombination{
        KeyCodes::leftArrow, platform::ModifierFlags::control | platform::ModifierFlags::option};
    std::vector<platform::Swallowable::KeyCombination> declared;
    for (const auto& tap : sim.events().taps())
        for (const auto& combination : tap.swallowable().keyDowns) declared.push_back(combination);
    EXPECT_NE(std::ranges::find(declared, tileCombination), declared.end());
    EXPECT_EQ(std::ranges::find(declared, copyCombination), declared.end()) << "the combination was taken";

    coordinator->actions()->run(ActionSpec::system(SystemCommand::copy));
    settle();
    const auto shown = coordinator->toast().viewForTesting();
    ASSERT_TRUE(shown);
    EXPECT_TRUE(shown->visible);
    EXPECT_EQ(shown->message, "Copy cannot run here");
    EXPECT_EQ(shown->detail, why);

    // Once the desktop can type, the combination is the binding's again.
    sim.events().setCanPostEvents(true);
    coordinator->store()->replaceAll(bindings);
    settle();
    declared.clear();
    for (const auto& tap : sim.events().taps())
        for (const auto& combination : tap.swallowable().keyDowns) declared.push_back(combination);
    EXPECT_NE(std::ranges::find(declared, copyCombination), declared.end());
}

TEST_F(InputEnginesTest, SnapPreviewsFollowTheSnapper) {
    launch();
    engines().snapper()->onPreview(rect(0, 0, 720, 875));
    ASSERT_NE(engines().snapPreview().windowForTesting(), nullptr);
    EXPECT_TRUE(engines().snapPreview().windowForTesting()->isVisible());
    engines().snapper()->onPreview(std::nullopt);
    main.advance(platform::seconds(1));
    EXPECT_FALSE(engines().snapPreview().windowForTesting()->isVisible());
}

TEST_F(InspectorFeedTest, ShowsAtMostOneFramePerSixtiethOfASecondOfFrameTime) {
    launch();
    engines().setInspecting(true);
    const struct {
        double interval;
        std::size_t stride;  // every how many frames one is shown
    } cases[] = {{1.0 / 60, 1}, {0.025, 1}, {1.0 / 120, 2}, {0.01, 2}, {0.005, 4}};
    double start = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "frames every " << c.interval << " s");
        const auto script = twoFingers(c.interval, start, 0.2).withoutLiftFrame();
        std::vector<double> expected;
        const auto frames = script.frames();
        for (std::size_t i = 0; i < frames.size(); i += c.stride) expected.push_back(frames[i].timestamp);
        EXPECT_EQ(publish(script), expected);
        ASSERT_NE(engines().latestFrame(), nullptr);
        EXPECT_EQ(engines().latestFrame()->activeCount(), 2u);
        start += 10;
    }
}

TEST_F(InspectorFeedTest, AFrameHeldBackByTheLimitIsShownOnceTheIntervalIsOver) {
    launch();
    engines().setInspecting(true);
    // Frames at 0 to 0.04 s, the lift at 0.05 s: 0.01 s after the last frame shown.
    const auto frames = twoFingers(0.01, 0, 0.04).frames();
    ASSERT_EQ(frames.size(), 6u);
    EXPECT_EQ(publish(twoFingers(0.01, 0, 0.04)),
              (std::vector<double>{frames[0].timestamp, frames[2].timestamp, frames[4].timestamp}));
    EXPECT_EQ(engines().latestFrame()->activeCount(), 2u);

    main.advance(platform::seconds(1.0 / 60));
    ASSERT_NE(engines().latestFrame(), nullptr);
    EXPECT_EQ(engines().latestFrame()->activeCount(), 0u);
    EXPECT_EQ(engines().latestFrame()->timestamp, frames[5].timestamp);

    // Leaving drops a frame still held back.
    sim.multitouch().play(twoFingers(0.01, 1, 0.04));
    settle();
    engines().setInspecting(false);
    main.advance(platform::seconds(1));
    EXPECT_EQ(engines().latestFrame(), nullptr);
}

TEST_F(InspectorFeedTest, FrameTimesKeepGoingForwardWhenARestartedDeviceCountsAfresh) {
    launch();
    engines().setInspecting(true);
    const auto script = twoFingers(0.01, 0, 0.2);
    const auto before = publish(script);
    ASSERT_FALSE(before.empty());

    engines().retryEngines();
    ASSERT_TRUE(engines().isGestureEngineRunning());
    const auto after = publish(script);  // the device's clock starts at 0 again
    ASSERT_EQ(after.size(), before.size()) << "the picture froze after the retry";
    EXPECT_GT(after.front(), before.back());
    EXPECT_TRUE(std::ranges::is_sorted(after));
    EXPECT_EQ(engines().latestFrame()->timestamp, after.back());

    // The same holds when the feed was off meanwhile.
    engines().setInspecting(false);
    engines().retryEngines();
    engines().setInspecting(true);
    const auto again = publish(script);
    ASSERT_EQ(again.size(), before.size());
    EXPECT_GT(again.front(), after.back());
}

TEST_F(InspectorFeedTest, EveryAssignmentAppliesItselfAgainAndOffClearsTheFrame) {
    launch();
    const auto script = twoFingers(0.01, 0, 0.1);
    EXPECT_TRUE(publish(script).empty()) << "no frames before the inspector asks for them";

    engines().setInspecting(true);
    engines().gestures()->setOnFrame(nullptr);  // the handler went away behind the feed's back
    EXPECT_TRUE(publish(script).empty());
    int changes = 0;
    platform::ScopedConnection connection = engines().changed.connect([&] { ++changes; });
    engines().setInspecting(true);
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(publish(script).empty());

    engines().setInspecting(false);
    EXPECT_EQ(engines().latestFrame(), nullptr);
    EXPECT_FALSE(engines().isInspecting());
    EXPECT_TRUE(publish(script).empty());
    changes = 0;
    engines().setInspecting(false);
    EXPECT_EQ(changes, 1);
}

}  // namespace
