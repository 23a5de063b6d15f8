#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QWidget>
#include "ActionKit/ActionRunner.h"
#include "ActionKit/WindowSnapper.h"
#include "CoreKit/bindings/MappingStore.h"
#include "CoreKit/input/EventTap.h"
#include "CoreKit/input/KeyCodes.h"
#include "CoreKit/logs/DiagnosticLog.h"
#include "CoreKit/settings/AppSettings.h"
#include "CoreKit/system/AppInfo.h"
#include "HotkeyEngine/HotkeyEngine.h"
#include "MouseGestureKit/MouseGestureEngine.h"
#include "Pellory/app/AppCoordinator.h"
#include "Pellory/app/AppDelegate.h"
#include "Pellory/testing/ShellTestbed.h"
#include "Pellory/ui/panels/SnapPreviewWindow.h"
#include "Pellory/ui/panels/Toast.h"
#include "PlatformKit/defaults/Defaults.h"
#include "PlatformKit/dispatch/GlobalQueue.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/dispatch/Qos.h"
#include "PlatformKit/events/Event.h"
#include "PlatformKit/events/EventTaps.h"
#include "PlatformKit/files/Files.h"
#include "PlatformKit/foundation/UUID.h"
#include "PlatformKit/multitouch/SimMultitouch.h"
#include "PlatformKit/testing/CapturingLogSink.h"
#include "PlatformKit/testing/SimPlatform.h"
#include "PlatformKit/testing/TemporaryHome.h"
#include "gestures/SystemGestureSettings.h"
#include "gestures/tests/GestureTestSupport.h"

using namespace pellory;
namespace EventTypes = platform::EventTypes;
namespace ModifierFlags = platform::ModifierFlags;

namespace {

platform::Rect rect(double x, double y, double width, double height) { return {{x, y}, {width, height}}; }

const std::uint64_t controlOptionFlags = ModifierFlags::control | ModifierFlags::option;

std::vector<Mapping> bindings() {
    return {
        Mapping{platform::UUID::random(), "Tile left",
                Trigger(HotkeySpec{KeyCodes::leftArrow, Modifiers{Modifiers::control, Modifiers::option}}),
                ActionSpec::window(WindowCommand::leftHalf), true, std::nullopt},
        Mapping{platform::UUID::random(), "Maximize by mouse", Trigger(MouseGestureSpec{{GestureDirection::up}}),
                ActionSpec::window(WindowCommand::maximize), true, std::nullopt},
    };
}

class AppCoordinatorTest : public ::testing::Test, protected pellory::testing::ShellTestbed {
protected:
    AppCoordinatorTest() {
        sim.world().addScreen(rect(0, 0, 1440, 900), rect(0, 0, 1440, 875));
        sim.world().setFrontmost(editor.pid());
        MappingStore(mappingsFile, &diagnostics).replaceAll(bindings());
    }
    ~AppCoordinatorTest() override { coordinator.reset(); }

    void launch() {
        coordinator = makeCoordinator();
        coordinator->scheduleStart();
        main.advance(platform::seconds(2.9));
        ASSERT_FALSE(coordinator->isHotkeyEngineRunning());
        main.advance(platform::seconds(0.1));
    }
    // Types ⌃⌥← and waits until its action has moved the window.
    void pressTileLeft() {
        for (auto type : {EventTypes::keyDown, EventTypes::keyUp}) {
            platform::Event event;
            event.type = type;
            event.keyCode = KeyCodes::leftArrow;
            event.flags = controlOptionFlags;
            sim.events().type(event);
        }
        for (int round = 0; round < 2; ++round) {
            sim.events().waitUntilIdle();
            platform::GlobalQueue::shared(platform::Qos::userInitiated).waitUntilIdle();
            main.runUntilIdle();
            coordinator->actions()->waitForWindowCommands();
        }
    }
    // Runs whatever the engines handed over until the actions are done.
    void settle() {
        for (int round = 0; round < 2; ++round) {
            sim.events().waitUntilIdle();
            sim.multitouch().waitUntilIdle();
            platform::GlobalQueue::shared(platform::Qos::userInitiated).waitUntilIdle();
            main.runUntilIdle();
            coordinator->actions()->waitForWindowCommands();
        }
    }
    // Draws with the right button held from the first point through the rest.
    void drawWithMouse(const std::vector<platform::Point>& path) {
        const auto at = [](platform::EventType type, platform::Point point) {
            platform::Event event;
            event.type = type;
            event.location = point;
            return event;
        };
        sim.events().type(at(EventTypes::rightMouseDown, path.front()));
        for (std::size_t i = 1; i < path.size(); ++i) sim.events().type(at(EventTypes::rightMouseDragged, path[i]));
        sim.events().type(at(EventTypes::rightMouseUp, path.back()));
        settle();
    }
    // Whether the permission poll is running: a change made now is read within a second.
    bool polls() {
        const bool trusted = sim.permissions().isAccessibilityTrusted();
        const auto before = coordinator->permissions()->accessibility();
        sim.permissions().setAccessibilityTrusted(!trusted);
        main.advance(platform::seconds(1.5));
        const bool read = coordinator->permissions()->accessibility() != before;
        sim.permissions().setAccessibilityTrusted(trusted);
        if (read) main.advance(platform::seconds(1.5));
        return read;
    }
    void expectEngines(bool running) {
        EXPECT_EQ(coordinator->isHotkeyEngineRunning(), running);
        EXPECT_EQ(coordinator->isGestureEngineRunning(), running);
        EXPECT_EQ(coordinator->mouseGestures()->isRunning(), running);
        EXPECT_EQ(coordinator->snapper()->isRunning(), running);
    }

    platform::SimWorld::App editor = sim.world().addApp("com.example.editor", "Editor");
    platform::WindowIdentifier window = editor.addWindow(rect(100, 100, 800, 600));
    std::shared_ptr<AppCoordinator> coordinator;
};

TEST_F(AppCoordinatorTest, StartWritesTheLaunchLinesAndRunsTheEnginesWithTheBindings) {
    launch();
    const std::string text = notes();
    for (const std::string& line : {
             "[launch] Pellory " + AppInfo::version() + " (" + AppInfo::build() +
                 ") — Linux 6.1, accessibility=granted, inputMonitoring=granted, mappings=2\n",
             std::string("[launch] selection bar=off, copy-on-select=off\n"),
             std::string("[launch] menu layout — nothing hidden\n"),
         })
        EXPECT_NE(text.find(line), std::string::npos) << line << "\nin\n" << text;
    EXPECT_EQ(text.find("previous run ended"), std::string::npos);
    expectEngines(true);
    EXPECT_EQ(coordinator->engineError(), std::nullopt);
    EXPECT_EQ(coordinator->gestureError(), std::nullopt);
    EXPECT_EQ(coordinator->snapError(), std::nullopt);
    EXPECT_EQ(coordinator->blockingPermission(), std::nullopt);

    // A run that was never closed is reported by the next one.
    coordinator.reset();
    launch();
    EXPECT_NE(notes().find("[launch] the previous run ended without a clean shutdown"), std::string::npos);
    AppDelegate::setDiagnosticLog(&diagnostics);
    AppDelegate::applicationShouldTerminate();
    AppDelegate::applicationWillTerminate();
    AppDelegate::setDiagnosticLog(nullptr);
    EXPECT_NE(notes().find("[shutdown] termination requested\n"), std::string::npos);
    EXPECT_NE(notes().find("[shutdown] terminating cleanly\n"), std::string::npos);
    EXPECT_TRUE(diagnostics.beginSession());
}

TEST_F(AppCoordinatorTest, ATypedShortcutMovesTheFrontmostWindow) {
    launch();
    pressTileLeft();
    EXPECT_EQ(sim.world().windowFrame(window), rect(0, 0, 720, 875));

    // A binding added later reaches the engine through the store.
    sim.world().setWindowFrame(window, rect(100, 100, 800, 600));
    coordinator->store()->replaceAll({});
    pressTileLeft();
    EXPECT_EQ(sim.world().windowFrame(window), rect(100, 100, 800, 600));
    EXPECT_FALSE(coordinator->mouseGestures()->isRunning());
}

TEST_F(AppCoordinatorTest, TheMasterSwitchStopsAndRestartsTheEngines) {
    launch();
    int changes = 0;
    platform::ScopedConnection connection = coordinator->changed.connect([&] { ++changes; });

    coordinator->setEnabled(false);
    expectEngines(false);
    EXPECT_GT(changes, 0);
    pressTileLeft();
    EXPECT_EQ(sim.world().windowFrame(window), rect(100, 100, 800, 600));

    // Snapping switched on while everything is off stays off.
    coordinator->setWindowSnappingEnabled(false);
    coordinator->setWindowSnappingEnabled(true);
    EXPECT_FALSE(coordinator->snapper()->isRunning());

    coordinator->setEnabled(true);
    expectEngines(true);
    pressTileLeft();
    EXPECT_EQ(sim.world().windowFrame(window), rect(0, 0, 720, 875));
}

TEST_F(AppCoordinatorTest, AWithheldPermissionIsPolledUntilItsGrantRestartsTheEngines) {
    withholdPermission();
    launch();
    const std::string reason = EventTapError{EventTapError::Kind::creationFailed}.description();
    EXPECT_EQ(coordinator->engineError(), reason);
    EXPECT_EQ(coordinator->blockingPermission(), Permission::accessibility);
    EXPECT_FALSE(coordinator->isHotkeyEngineRunning());
    EXPECT_TRUE(coordinator->isGestureEngineRunning());
    EXPECT_NE(notes().find("accessibility=denied"), std::string::npos);
    EXPECT_NE(notes().find("[launch] hotkey engine did not start: " + reason), std::string::npos);
    EXPECT_TRUE(log.contains("core", "Hotkey engine did not start"));

    main.advance(platform::seconds(5));
    EXPECT_FALSE(coordinator->isHotkeyEngineRunning());

    grantPermission();
    main.advance(platform::seconds(1));
    EXPECT_TRUE(log.contains("core", "Permission granted — restarting engines"));
    expectEngines(true);
    EXPECT_EQ(coordinator->engineError(), std::nullopt);
    EXPECT_EQ(coordinator->blockingPermission(), std::nullopt);

    // Polling has stopped: a later change goes unread.
    sim.permissions().setAccessibilityTrusted(false);
    main.advance(platform::seconds(3));
    EXPECT_EQ(coordinator->permissions()->accessibility(), PermissionState::granted);
}

TEST_F(AppCoordinatorTest, TheMasterSwitchOffEndsAPollNothingWaitsFor) {
    withholdPermission();
    launch();
    coordinator->setEnabled(false);
    EXPECT_EQ(coordinator->engineError(), std::nullopt);
    expectEngines(false);

    grantPermission();
    main.advance(platform::seconds(3));
    EXPECT_EQ(coordinator->permissions()->accessibility(), PermissionState::denied);
    EXPECT_FALSE(coordinator->isHotkeyEngineRunning());

    coordinator->setEnabled(true);
    expectEngines(true);
}

TEST_F(AppCoordinatorTest, AFirstLaunchShowsTheWelcomeThenTheLaunchToastBehindTheConfirmationsGate) {
    Toast::shared().resetForTesting();
    std::vector<std::string> order;
    coordinator = makeCoordinator();
    coordinator->presentWelcome = [&](AppCoordinator&) { order.push_back("welcome"); };
    coordinator->scheduleStart();
    main.advance(platform::seconds(3));
    EXPECT_EQ(order, std::vector<std::string>{"welcome"});
    EXPECT_FALSE(Toast::shared().viewForTesting() && Toast::shared().viewForTesting()->visible);
    main.advance(platform::seconds(2));
    auto toast = Toast::shared().viewForTesting();
    ASSERT_TRUE(toast && toast->visible);
    EXPECT_EQ(toast->message, "Pellory is running");
    EXPECT_EQ(toast->kind, Toast::Kind::done);

    // Confirmations off: the gate holds every later toast back.
    Toast::shared().resetForTesting();
    coordinator->settings()->setShowConfirmations(false);
    Toast::shared().show("Added to the note", Toast::Kind::done);
    EXPECT_FALSE(Toast::shared().viewForTesting() && Toast::shared().viewForTesting()->visible);

    // A later launch, welcome completed: no welcome window.
    coordinator->settings()->setHasCompletedWelcome(true);
    coordinator.reset();
    order.clear();
    coordinator = makeCoordinator();
    coordinator->presentWelcome = [&](AppCoordinator&) { order.push_back("welcome"); };
    coordinator->start();
    EXPECT_TRUE(order.empty());
    Toast::shared().resetForTesting();
}

TEST_F(AppCoordinatorTest, SettingsRequestsWaitForTheTrayAndSnapPreviewsFollowTheSnapper) {
    launch();
    coordinator->requestSettings();
    EXPECT_NE(notes().find("[window] asked to open Settings before the tray icon was ready\n"), std::string::npos);
    int opened = 0;
    coordinator->presentSettings = [&] { ++opened; };
    coordinator->requestSettings();
    EXPECT_EQ(opened, 1);

    coordinator->snapper()->onPreview(rect(0, 0, 720, 875));
    ASSERT_NE(coordinator->snapPreview().windowForTesting(), nullptr);
    EXPECT_TRUE(coordinator->snapPreview().windowForTesting()->isVisible());
    coordinator->snapper()->onPreview(std::nullopt);
    main.advance(platform::seconds(1));
    EXPECT_FALSE(coordinator->snapPreview().windowForTesting()->isVisible());
}

TEST_F(AppCoordinatorTest, ActivationFeedsTheMouseEngineAndAWakeReopensTheTrackpadStream) {
    launch();
    EXPECT_EQ(coordinator->mouseGestures()->frontmostApp(), "com.example.editor");
    sim.sessionEvents().postDidActivateApplication(platform::RunningApplication{42, "com.example.browser"});
    main.runUntilIdle();
    EXPECT_EQ(coordinator->mouseGestures()->frontmostApp(), "com.example.browser");
    sim.sessionEvents().postDidActivateApplication(std::nullopt);
    main.runUntilIdle();
    EXPECT_EQ(coordinator->mouseGestures()->frontmostApp(), std::nullopt);

    ASSERT_TRUE(coordinator->isGestureEngineRunning());
    sim.sessionEvents().postDidWake();
    main.runUntilIdle();
    EXPECT_TRUE(coordinator->isGestureEngineRunning());
    EXPECT_NE(notes().find("[gesture] woke from sleep — trackpad stream reopened\n"), std::string::npos);

    // A stopped engine is left alone.
    coordinator->setEnabled(false);
    sim.sessionEvents().postDidWake();
    main.runUntilIdle();
    EXPECT_FALSE(coordinator->isGestureEngineRunning());
}

TEST_F(AppCoordinatorTest, TrackpadAndMouseGesturesRunTheirActionsAndFeedTheRecognitionView) {
    launch();
    const auto swipeRight = gesturetest::spec(3, GestureKind::swipe, GestureDirection::right);
    auto list = coordinator->store()->mappings();
    list.push_back(gesturetest::gestureMapping(swipeRight, "Right half", ActionSpec::window(WindowCommand::rightHalf)));
    coordinator->store()->replaceAll(list);
    int changes = 0;
    platform::ScopedConnection connection = coordinator->changed.connect([&] { ++changes; });

    sim.multitouch().play(gesturetest::swipe(3, 0.1, 0));
    settle();
    EXPECT_EQ(sim.world().windowFrame(window), rect(720, 0, 720, 875));
    EXPECT_EQ(coordinator->lastGesture(), swipeRight);
    EXPECT_EQ(changes, 1);

    // An unbound gesture still reaches the feed, and runs nothing.
    const auto swipeLeft = gesturetest::spec(4, GestureKind::swipe, GestureDirection::left);
    sim.multitouch().play(gesturetest::swipe(4, -0.1, 0));
    settle();
    EXPECT_EQ(coordinator->lastGesture(), swipeLeft);
    EXPECT_EQ(sim.world().windowFrame(window), rect(720, 0, 720, 875));
    coordinator->clearLastGesture();
    EXPECT_EQ(coordinator->lastGesture(), std::nullopt);
    EXPECT_EQ(changes, 3);

    // The fixture's mouse gesture: one stroke up maximizes.
    drawWithMouse({{500, 500}, {500, 460}, {500, 420}, {500, 380}});
    EXPECT_EQ(sim.world().windowFrame(window), rect(0, 0, 1440, 875));

    // With the master switch off neither route runs anything.
    coordinator->setEnabled(false);
    sim.world().setWindowFrame(window, rect(100, 100, 800, 600));
    sim.multitouch().play(gesturetest::swipe(3, 0.1, 0));
    drawWithMouse({{500, 500}, {500, 460}, {500, 420}, {500, 380}});
    EXPECT_EQ(sim.world().windowFrame(window), rect(100, 100, 800, 600));
    EXPECT_EQ(coordinator->lastGesture(), std::nullopt);
}

TEST_F(AppCoordinatorTest, RetryStartsWhatCanStartNowAndNothingWhileSwitchedOff) {
    withholdPermission();
    launch();
    ASSERT_TRUE(coordinator->engineError());
    // The tap can be made again, but the poll sees no Accessibility grant: only Retry restarts.
    sim.events().setPermissionGranted(true);
    main.advance(platform::seconds(3));
    EXPECT_FALSE(coordinator->isHotkeyEngineRunning());

    coordinator->retryEngines();
    expectEngines(true);
    EXPECT_EQ(coordinator->engineError(), std::nullopt);
    EXPECT_EQ(coordinator->blockingPermission(), std::nullopt);
    EXPECT_FALSE(log.contains("core", "Permission granted — restarting engines"));
    EXPECT_FALSE(polls()) << "nothing waits for a grant any more";

    coordinator->setEnabled(false);
    coordinator->retryEngines();
    expectEngines(false);
}

// Where the platform has no input backend, no grant can help: no permission is named and
// nothing polls.
TEST_F(AppCoordinatorTest, WithoutAnInputBackendTheErrorNamesItAndNothingPolls) {
    sim.events().setTapsUnavailable("this system has no input backend yet");
    sim.events().setCanPostEvents(false);
    sim.permissions().setAccessibilityTrusted(false);
    sim.permissions().setListenEventAccess(platform::ListenEventAccess::denied);
    launch();
    const std::string reason = "Could not create the event tap: this system has no input backend yet.";
    EXPECT_EQ(coordinator->engineError(), reason);
    EXPECT_NE(notes().find("[launch] hotkey engine did not start: " + reason), std::string::npos);
    EXPECT_EQ(coordinator->blockingPermission(), std::nullopt);
    EXPECT_TRUE(coordinator->isGestureEngineRunning());
    EXPECT_FALSE(polls());

    // A view that asked for a grant polls until it lets go...
    coordinator->requestPermission(Permission::accessibility);
    EXPECT_TRUE(polls());
    coordinator->releasePermissionPoll();
    EXPECT_FALSE(polls());

    // ... or until the grants came and nothing is left to watch for.
    coordinator->requestPermission(Permission::inputMonitoring);
    sim.permissions().setListenEventAccess(platform::ListenEventAccess::granted);
    sim.permissions().setAccessibilityTrusted(true);
    main.advance(platform::seconds(1));
    EXPECT_EQ(coordinator->permissions()->accessibility(), PermissionState::granted);
    EXPECT_EQ(coordinator->engineError(), reason);
    EXPECT_FALSE(polls());
}

// The first-run window letting go of the poll must not end it while the hotkey engine waits.
TEST_F(AppCoordinatorTest, ReleasingThePollLeavesItRunningForAHotkeyEngineThatWaits) {
    withholdPermission();
    coordinator = makeCoordinator();
    // Views redraw on the change: the error must come with the permission that blocks.
    int announcedWithoutPermission = 0;
    platform::ScopedConnection connection = coordinator->changed.connect([&] {
        if (coordinator->engineError() && !coordinator->blockingPermission()) ++announcedWithoutPermission;
    });
    coordinator->start();
    ASSERT_TRUE(coordinator->engineError());
    EXPECT_EQ(announcedWithoutPermission, 0);

    coordinator->permissions()->beginPolling(1.0);  // as the first-run window's permission step does
    coordinator->releasePermissionPoll();

    grantPermission();
    main.advance(platform::seconds(1));
    expectEngines(true);
    EXPECT_EQ(coordinator->engineError(), std::nullopt);
}

TEST_F(AppCoordinatorTest, RequestingAPermissionAsksTheSystemAndOpensItsSettingsOnlyWhereItMust) {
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
        subject->requestPermission(c.permission);
        EXPECT_EQ(fresh.permissions().accessibilityPromptCalls(), c.prompts);
        EXPECT_EQ(fresh.permissions().listenEventRequests(), c.requests);
        EXPECT_EQ(fresh.permissions().settingsOpened(), c.opened);
    }
}

TEST_F(AppCoordinatorTest, GestureConflictsListTheEnabledTrackpadBindingsTheDesktopClaims) {
    coordinator = makeCoordinator();
    const auto fourUp = gesturetest::spec(4, GestureKind::swipe, GestureDirection::up);
    const auto threeUp = gesturetest::spec(3, GestureKind::swipe, GestureDirection::up);
    coordinator->store()->replaceAll({
        gesturetest::gestureMapping(fourUp, "Overview"),
        gesturetest::gestureMapping(fourUp, "Off", ActionSpec::toggleAwake(), false),
        gesturetest::gestureMapping(threeUp, "Three up"),
        bindings()[0],
    });
    SystemGestureSettings system;
    system.threeFingerVertical = false;
    system.fourFingerVertical = true;
    system.missionControl = true;
    const auto found = coordinator->gestureConflicts(system);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].mapping.name, "Overview");
    EXPECT_EQ(found[0].conflict, SystemGestureConflicts::conflict(fourUp, system));

    system.fourFingerVertical = false;
    EXPECT_TRUE(coordinator->gestureConflicts(system).empty());
}

TEST(AppCoordinatorInstallation, TheBundleIsTheProgramsFolderAndInstalledMeansAProgramPrefix) {
    EXPECT_EQ(AppCoordinator::bundlePath(), std::filesystem::read_symlink("/proc/self/exe").parent_path());
    EXPECT_EQ(AppCoordinator::isInstalledInApplications(),
              AppCoordinator::isInstalledPath(AppCoordinator::bundlePath(), platform::files::homeDirectory()));

    const struct {
        const char* path;
        bool installed;
    } cases[] = {
        {"/usr/bin", true},
        {"/usr/local/lib/pellory", true},
        {"/opt/pellory", true},
        {"/opt/pellory/", true},
        {"/home/ana/.local/bin", true},
        {"/home/ana/.local/lib/pellory", true},
        {"/usr", false},
        {"/opt", false},
        {"/usr2/bin", false},
        {"/optional/pellory", false},
        {"/home/ana/.local", false},
        {"/home/ana/src/pellory/build", false},
        {"/home/bob/.local/bin", false},
        {"/tmp/pellory", false},
        {"usr/bin", false},
        {"/usr/../home/ana/pellory", false},
    };
    for (const auto& c : cases) EXPECT_EQ(AppCoordinator::isInstalledPath(c.path, "/home/ana"), c.installed) << c.path;
}

}  // namespace
