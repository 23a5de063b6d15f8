#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ActionKit/ActionRunner.h"
#include "ActionKit/WindowSnapper.h"
#include "CoreKit/AppInfo.h"
#include "CoreKit/AppSettings.h"
#include "CoreKit/DiagnosticLog.h"
#include "CoreKit/EventTap.h"
#include "CoreKit/KeyCodes.h"
#include "CoreKit/MappingStore.h"
#include "HotkeyEngine/HotkeyEngine.h"
#include "MouseGestureKit/MouseGestureEngine.h"
#include "Pellory/app/AppCoordinator.h"
#include "Pellory/app/AppDelegate.h"
#include "Pellory/testing/ShellTestbed.h"
#include "Pellory/ui/SnapPreviewWindow.h"
#include "Pellory/ui/Toast.h"
#include <QWidget>
#include "PlatformKit/defaults/Defaults.h"
#include "PlatformKit/dispatch/GlobalQueue.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/dispatch/Qos.h"
#include "PlatformKit/events/Event.h"
#include "PlatformKit/foundation/UUID.h"
#include "PlatformKit/testing/CapturingLogSink.h"
#include "PlatformKit/testing/SimPlatform.h"
#include "PlatformKit/testing/TemporaryHome.h"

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
        Mapping{platform::UUID::random(), "Maximize by mouse",
                Trigger(MouseGestureSpec{{GestureDirection::up}}), ActionSpec::window(WindowCommand::maximize), true,
                std::nullopt},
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
    EXPECT_NE(notes().find("[window] asked to open Settings before the menu bar was ready\n"), std::string::npos);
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

}  // namespace
