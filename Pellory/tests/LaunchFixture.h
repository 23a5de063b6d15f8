#pragma once
// A coordinator launched over the simulated desktop: one editor window, a shortcut and a mouse
// gesture bound, and the helpers that type, draw and settle what the engines handed over.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "ActionKit/ActionRunner.h"
#include "ActionKit/WindowSnapper.h"
#include "CoreKit/bindings/MappingStore.h"
#include "CoreKit/input/EventTap.h"
#include "CoreKit/input/KeyCodes.h"
#include "MouseGestureKit/MouseGestureEngine.h"
#include "Pellory/app/AppCoordinator.h"
#include "Pellory/app/InputEngines.h"
#include "Pellory/testing/ShellTestbed.h"
#include "PlatformKit/dispatch/GlobalQueue.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/dispatch/Qos.h"
#include "PlatformKit/events/Event.h"
#include "PlatformKit/foundation/UUID.h"
#include "PlatformKit/multitouch/SimMultitouch.h"

namespace pellory::testing {

inline platform::Rect rect(double x, double y, double width, double height) { return {{x, y}, {width, height}}; }

// Ctrl+Alt+Left tiles left; one mouse stroke up maximizes.
inline std::vector<Mapping> launchBindings() {
    return {
        Mapping{platform::UUID::random(), "Tile left",
                Trigger(HotkeySpec{KeyCodes::leftArrow, Modifiers{Modifiers::control, Modifiers::option}}),
                ActionSpec::window(WindowCommand::leftHalf), true, std::nullopt},
        Mapping{platform::UUID::random(), "Maximize by mouse", Trigger(MouseGestureSpec{{GestureDirection::up}}),
                ActionSpec::window(WindowCommand::maximize), true, std::nullopt},
    };
}

class LaunchFixture : public ::testing::Test, protected ShellTestbed {
protected:
    LaunchFixture() {
        sim.world().addScreen(rect(0, 0, 1440, 900), rect(0, 0, 1440, 875));
        sim.world().setFrontmost(editor.pid());
        MappingStore(mappingsFile, diagnostics).replaceAll(launchBindings());
    }
    ~LaunchFixture() override { coordinator.reset(); }

    InputEngines& engines() { return *coordinator->inputEngines(); }

    void launch() {
        coordinator = makeCoordinator();
        coordinator->scheduleStart();
        main.advance(platform::seconds(2.9));
        ASSERT_FALSE(engines().isHotkeyEngineRunning());
        main.advance(platform::seconds(0.1));
        readPermissions();
        answerTapStarts();
    }
    // Types Ctrl+Alt+Left and waits until its action has moved the window.
    void pressTileLeft() {
        answerTapStarts();  // a tap still being made would not see the keys
        for (auto type : {platform::EventTypes::keyDown, platform::EventTypes::keyUp}) {
            platform::Event event;
            event.type = type;
            event.keyCode = KeyCodes::leftArrow;
            event.flags = platform::ModifierFlags::control | platform::ModifierFlags::option;
            sim.events().type(event);
        }
        settle();
    }
    // Runs whatever the engines handed over until the actions are done.
    void settle() {
        for (int round = 0; round < 2; ++round) {
            EventTap::waitForStarts();
            sim.events().waitUntilIdle();
            sim.multitouch().waitUntilIdle();
            platform::GlobalQueue::shared(platform::Qos::userInitiated).waitUntilIdle();
            readPermissions();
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
        answerTapStarts();
        sim.events().type(at(platform::EventTypes::rightMouseDown, path.front()));
        for (std::size_t i = 1; i < path.size(); ++i)
            sim.events().type(at(platform::EventTypes::rightMouseDragged, path[i]));
        sim.events().type(at(platform::EventTypes::rightMouseUp, path.back()));
        settle();
    }
    // Whether the permission poll is running: a change made now is read within a second.
    bool polls() {
        readPermissions();  // readings asked before the change land before it
        const bool trusted = sim.permissions().isAccessibilityTrusted();
        const auto before = coordinator->permissions()->accessibility();
        sim.permissions().setAccessibilityTrusted(!trusted);
        advance(platform::seconds(1.5));
        const bool read = coordinator->permissions()->accessibility() != before;
        sim.permissions().setAccessibilityTrusted(trusted);
        if (read) advance(platform::seconds(1.5));
        return read;
    }
    // Moves the clock on and applies the permission readings its polls asked for.
    void advance(platform::Duration duration) {
        main.advance(duration);
        readPermissions();
    }
    void expectEngines(bool running) {
        EXPECT_EQ(engines().isHotkeyEngineRunning(), running);
        EXPECT_EQ(engines().isGestureEngineRunning(), running);
        EXPECT_EQ(engines().mouseGestures()->isRunning(), running);
        EXPECT_EQ(engines().snapper()->isRunning(), running);
    }

    platform::SimWorld::App editor = sim.world().addApp("com.example.editor", "Editor");
    platform::WindowIdentifier window = editor.addWindow(rect(100, 100, 800, 600));
    std::shared_ptr<AppCoordinator> coordinator;
};

}  // namespace pellory::testing
