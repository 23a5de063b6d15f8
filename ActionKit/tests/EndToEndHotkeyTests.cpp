#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "ActionKit/ActionRunner.h"
#include "ActionKit/tests/ActionDesktop.h"
#include "CoreKit/bindings/Mapping.h"
#include "CoreKit/input/KeyCodes.h"
#include "CoreKit/input/SyntheticEvents.h"
#include "HotkeyEngine/HotkeyEngine.h"
#include "PlatformKit/dispatch/Qos.h"
#include "PlatformKit/foundation/UUID.h"

using namespace pellory;
using namespace pellory::actiontest;
using platform::Event;
using platform::LogLevel;
using platform::SimWorld;
namespace EventTypes = platform::EventTypes;
namespace ModifierFlags = platform::ModifierFlags;

namespace {

constexpr std::uint16_t keyC = 8;
constexpr std::uint16_t keyQ = 12;
const Modifiers controlOption{Modifiers::control, Modifiers::option};
constexpr std::uint64_t controlOptionFlags = ModifierFlags::control | ModifierFlags::option;

Mapping shortcut(std::string name, std::uint16_t keyCode, Modifiers modifiers, ActionSpec action) {
    return Mapping{platform::UUID::random(),
                   std::move(name),
                   Trigger(HotkeySpec{keyCode, modifiers}),
                   std::move(action),
                   true,
                   std::nullopt};
}

Event keyEvent(platform::EventType type, std::uint16_t keyCode, std::uint64_t flags) {
    Event event;
    event.type = type;
    event.keyCode = keyCode;
    event.flags = flags;
    return event;
}

// The application's wiring of the road of a key press: the engine's trigger hops to the main
// thread and runs the binding's action.
class EndToEndHotkeyTest : public ActionDesktop {
protected:
    EndToEndHotkeyTest() {
        world.setFrontmost(editor.pid());
        engine.setOnTrigger([this](const Mapping& mapping) {
            platform::mainQueue().async([this, action = mapping.action] { runner.run(action); });
        });
        runner.onToggleAwake = [this] { ++awakeToggles; };
        EXPECT_TRUE(engine.start().has_value());
    }

    // Types a key press as the user would: down, then up.
    void press(std::uint16_t keyCode, std::uint64_t flags) {
        sim.events().type(keyEvent(EventTypes::keyDown, keyCode, flags));
        sim.events().type(keyEvent(EventTypes::keyUp, keyCode, flags));
        settle();
    }
    // Until the press, its trigger, its action (and what it asked of the launches' queue) and
    // whatever the action posted have all run.
    void settle() {
        for (int round = 0; round < 3; ++round) {
            sim.events().waitUntilIdle();
            engine.waitForTriggers();
            main.runUntilIdle();
            runner.waitForWindowCommands();
        }
    }
    std::vector<Event> deliveredKeyDowns() {
        std::vector<Event> downs;
        for (const auto& event : sim.events().delivered())
            if (event.type == EventTypes::keyDown) downs.push_back(event);
        return downs;
    }
    std::size_t linesContaining(std::string_view category, std::string_view text) const {
        std::size_t count = 0;
        for (const auto& record : log.records())
            if (record.category == category && record.message.find(text) != std::string_view::npos) ++count;
        return count;
    }

    SimWorld::App editor = world.addApp("com.example.editor", "Editor");
    platform::WindowIdentifier background = editor.addWindow(rect(40, 40, 500, 300));
    platform::WindowIdentifier focused = editor.addWindow(rect(100, 100, 800, 600));
    ActionRunner runner{diagnostics};
    HotkeyEngine engine{diagnostics};
    std::atomic<int> awakeToggles{0};
};

TEST_F(EndToEndHotkeyTest, ABoundCombinationLaysOutTheFrontmostAppsFocusedWindow) {
    auto other = world.addApp("com.example.other", "Other");
    auto otherWindow = other.addWindow(rect(10, 10, 300, 200));
    world.setFrontmost(editor.pid());
    engine.update({
        shortcut("Tile left", KeyCodes::leftArrow, controlOption, ActionSpec::window(WindowCommand::leftHalf)),
        shortcut("Tile top right", KeyCodes::upArrow, controlOption,
                 ActionSpec::window(WindowCommand::topRightQuarter)),
    });

    press(KeyCodes::leftArrow, controlOptionFlags);
    EXPECT_EQ(world.windowFrame(focused), rect(0, 0, 720, 875));
    EXPECT_EQ(world.windowFrame(background), rect(40, 40, 500, 300));
    EXPECT_EQ(world.windowFrame(otherWindow), rect(10, 10, 300, 200));
    // The key-down was the binding's; only its key-up reached the application.
    EXPECT_TRUE(deliveredKeyDowns().empty());

    press(KeyCodes::upArrow, controlOptionFlags);
    EXPECT_EQ(world.windowFrame(focused), rect(720, 437.5, 720, 437.5));
    EXPECT_EQ(linesContaining("action", "Running Top Right"), 1u);
}

// The keystroke a binding sends equals another binding's combination: it reaches the application
// and fires nothing.
TEST_F(EndToEndHotkeyTest, AKeystrokeActionDoesNotFireAnotherBinding) {
    engine.update({
        shortcut("Send copy", keyC, controlOption, ActionSpec::sendKeystroke({keyC, Modifiers::command})),
        shortcut("Copy bound", keyC, Modifiers::command, ActionSpec::toggleAwake()),
    });
    sim.events().clearDelivered();
    diagnostics.clear();

    press(keyC, controlOptionFlags);
    EXPECT_EQ(awakeToggles.load(), 0);
    const auto downs = deliveredKeyDowns();
    ASSERT_EQ(downs.size(), 1u);
    EXPECT_EQ(downs[0].keyCode, keyC);
    EXPECT_EQ(downs[0].flags, ModifierFlags::command);
    EXPECT_TRUE(SyntheticEvents::isOurs(downs[0]));
    EXPECT_EQ(linesContaining("hotkey", "Fired 'Copy bound'"), 0u);
    EXPECT_EQ(notes(),
              (std::vector<std::string>{"[hotkey] Ctrl+Alt+C fired 'Send copy'", "[action] running Send Super+C",
                                        "[keystroke] sending Super+C to frontmost app 'Editor'"}));

    // The user's own Super+C still fires its binding.
    press(keyC, ModifierFlags::command);
    EXPECT_EQ(awakeToggles.load(), 1);
}

TEST_F(EndToEndHotkeyTest, WithPelloryFrontmostWindowCommandsAreRefused) {
    auto pellory = addPellory();
    auto settings = pellory.addWindow(rect(200, 200, 600, 400));
    world.setFrontmost(pellory.pid());
    engine.update({
        shortcut("Tile left", KeyCodes::leftArrow, controlOption, ActionSpec::window(WindowCommand::leftHalf)),
        shortcut("Quit", keyQ, controlOption, ActionSpec::system(SystemCommand::quitApplication)),
    });
    world.clearRecords();
    log.clear();

    press(KeyCodes::leftArrow, controlOptionFlags);
    press(keyQ, controlOptionFlags);
    EXPECT_EQ(world.windowFrame(settings), rect(200, 200, 600, 400));
    EXPECT_TRUE(world.accessibilityCalls().empty());
    EXPECT_TRUE(world.workspaceRequests().empty());
    EXPECT_TRUE(world.isRunning(pellory.pid()));
    EXPECT_EQ(actionLines(), (std::vector<LogLine>{
                                 {LogLevel::info, "Running Left Half"},
                                 {LogLevel::notice, "Ignoring window command: Pellory itself is frontmost"},
                                 {LogLevel::info, "Running Quit application"},
                                 {LogLevel::notice, "Refusing to quit Pellory itself"},
                             }));
}

}  // namespace
