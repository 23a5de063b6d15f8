#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ActionKit/ActionRunner.h"
#include "ActionKit/tests/ActionDesktop.h"
#include "CoreKit/bindings/GestureSpec.h"
#include "CoreKit/bindings/Mapping.h"
#include "CoreKit/bindings/MouseGestureSpec.h"
#include "CoreKit/input/EventTap.h"
#include "CoreKit/input/SyntheticEvents.h"
#include "MouseGestureKit/MouseGestureEngine.h"
#include "PlatformKit/dispatch/Qos.h"
#include "PlatformKit/foundation/UUID.h"
#include "PlatformKit/multitouch/TouchScript.h"
#include "gestures/GestureEngine.h"

using namespace pellory;
using namespace pellory::actiontest;
using platform::Event;
using platform::LogLevel;
using platform::SimWorld;
namespace EventTypes = platform::EventTypes;

namespace {

constexpr auto left = GestureDirection::left;
constexpr auto right = GestureDirection::right;
constexpr auto up = GestureDirection::up;

Mapping binding(std::string name, Trigger trigger, ActionSpec action) {
    return Mapping{
        platform::UUID::random(), std::move(name), std::move(trigger), std::move(action), true, std::nullopt};
}

// A hand resting at the pad's centre until its finger count settles, then moving its centroid
// by (dx, dy) in a tenth of a second and lifting.
platform::TouchScript swipe(int fingers, double dx, double dy) {
    platform::TouchScript script;
    script.hand(fingers, {{0, 0.5, 0.5}, {0.05, 0.5, 0.5}, {0.15, 0.5 + dx, 0.5 + dy}});
    return script;
}

Event mouse(platform::EventType type, platform::Point at) {
    Event event;
    event.type = type;
    event.location = at;
    return event;
}

// The application's wiring of both gesture roads into one action runner: the trackpad
// engine's trigger hops from its global queue to the main thread, the mouse engine's already
// arrives there.
class EndToEndGestureTest : public ActionDesktop {
protected:
    EndToEndGestureTest() {
        world.setFrontmost(editor.pid());
        runner.onShowNotepad = [this] { notepadShownOnMain.push_back(platform::mainQueue().isMainThread()); };

        trackpad->setOnTrigger([this](const Mapping& mapping) {
            {
                std::lock_guard lock(mutex_);
                triggerThreads_.push_back(platform::currentThreadLabel());
            }
            platform::mainQueue().async([this, action = mapping.action] { runner.run(action); });
        });
        trackpad->setOnRecognize([this](const GestureSpec& gesture) {
            std::lock_guard lock(mutex_);
            recognised_.push_back(gesture);
        });
        mouseGestures->onGesture = [this](const Mapping& mapping) { runner.run(mapping.action); };

        // Each engine takes its own kind from the full list, as the application hands it over.
        trackpad->update(bindings);
        EXPECT_TRUE(trackpad->start().has_value());
        mouseGestures->update(bindings);
        EventTap::waitForStarts();  // the taps are made on their own threads
        EXPECT_TRUE(mouseGestures->isRunning());
        world.clearRecords();
        log.clear();
    }
    ~EndToEndGestureTest() override {
        trackpad->stop();
        mouseGestures->stop();
        trackpad->waitForTriggers();
        runner.waitForWindowCommands();
    }

    void play(const platform::TouchScript& script) {
        sim.multitouch().play(script);
        sim.multitouch().waitUntilIdle();
        trackpad->waitForTriggers();
        main.runUntilIdle();
        runner.waitForWindowCommands();
    }
    // Presses the right button at the first point, drags through the rest and releases at the
    // last.
    void draw(const std::vector<platform::Point>& path) {
        sim.events().type(mouse(EventTypes::rightMouseDown, path.front()));
        for (std::size_t i = 1; i < path.size(); ++i) sim.events().type(mouse(EventTypes::rightMouseDragged, path[i]));
        sim.events().type(mouse(EventTypes::rightMouseUp, path.back()));
        sim.events().waitUntilIdle();
        main.runUntilIdle();
        runner.waitForWindowCommands();
    }

    std::vector<std::string> triggerThreads() {
        std::lock_guard lock(mutex_);
        return triggerThreads_;
    }
    std::vector<GestureSpec> recognised() {
        std::lock_guard lock(mutex_);
        return recognised_;
    }

    const std::vector<Mapping> bindings{
        binding("Tile left", Trigger(GestureSpec{3, GestureKind::swipe, left}),
                ActionSpec::window(WindowCommand::leftHalf)),
        binding("Notes", Trigger(MouseGestureSpec{{left, up}}), ActionSpec::showNotepad()),
    };
    SimWorld::App editor = world.addApp("com.example.editor", "Editor");
    platform::WindowIdentifier background = editor.addWindow(rect(40, 40, 500, 300));
    platform::WindowIdentifier focused = editor.addWindow(rect(100, 100, 800, 600));
    ActionRunner runner{diagnostics};
    std::shared_ptr<GestureEngine> trackpad = std::make_shared<GestureEngine>(nullptr, diagnostics);
    std::shared_ptr<MouseGestureEngine> mouseGestures = MouseGestureEngine::create();
    std::vector<bool> notepadShownOnMain;  // main thread only

private:
    std::mutex mutex_;
    std::vector<std::string> triggerThreads_;
    std::vector<GestureSpec> recognised_;
};

TEST_F(EndToEndGestureTest, ABoundThreeFingerSwipeTilesTheFrontmostAppsFocusedWindow) {
    play(swipe(3, -0.1, 0));

    EXPECT_EQ(triggerThreads(), std::vector<std::string>{"com.veskor.pellory.gestures.triggers"});
    EXPECT_EQ(world.windowFrame(focused), rect(0, 0, 720, 875));
    EXPECT_EQ(world.windowFrame(background), rect(40, 40, 500, 300));
    EXPECT_EQ(actionLines(), (std::vector<LogLine>{{LogLevel::info, "Running Left Half"}}));
    EXPECT_TRUE(notepadShownOnMain.empty());
}

// Each is recognised, so nothing moving is down to the table alone.
TEST_F(EndToEndGestureTest, ASwipeNoBindingHasMovesNothing) {
    const std::vector<std::pair<GestureSpec, platform::TouchScript>> swipes{
        {{3, GestureKind::swipe, right}, swipe(3, 0.1, 0)},
        {{3, GestureKind::swipe, up}, swipe(3, 0, 0.1)},
        {{4, GestureKind::swipe, left}, swipe(4, -0.1, 0)},
    };
    for (const auto& [gesture, script] : swipes) {
        play(script);
        ASSERT_FALSE(recognised().empty()) << gesture.displayString();
        EXPECT_EQ(recognised().back(), gesture) << gesture.displayString();
    }
    EXPECT_EQ(recognised().size(), swipes.size());
    EXPECT_TRUE(triggerThreads().empty());
    EXPECT_EQ(world.windowFrame(focused), rect(100, 100, 800, 600));
    EXPECT_EQ(world.windowFrame(background), rect(40, 40, 500, 300));
    EXPECT_TRUE(world.accessibilityCalls().empty());
    EXPECT_TRUE(actionLines().empty());
}

TEST_F(EndToEndGestureTest, ADrawnMouseGestureRunsItsBindingOnTheMainThread) {
    draw({{400, 300}, {380, 300}, {360, 300}, {340, 300}, {340, 280}, {340, 260}, {340, 240}});

    EXPECT_EQ(notepadShownOnMain, std::vector<bool>{true});
    EXPECT_EQ(actionLines(), (std::vector<LogLine>{{LogLevel::info, "Running Show notepad"}}));
    EXPECT_TRUE(sim.events().delivered().empty()) << "the press and drag were the gesture's";
    EXPECT_FALSE(mouseGestures->isHoldingPress());
    EXPECT_EQ(world.windowFrame(focused), rect(100, 100, 800, 600));
}

TEST_F(EndToEndGestureTest, APlainRightClickReachesTheAppAndFiresNothing) {
    draw({{250, 150}});

    const auto delivered = sim.events().delivered();
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[0].type, EventTypes::rightMouseDown);
    EXPECT_EQ(delivered[1].type, EventTypes::rightMouseUp);
    for (const auto& event : delivered) {
        EXPECT_EQ(event.location, (platform::Point{250, 150}));
        EXPECT_TRUE(SyntheticEvents::isOurs(event));
    }
    EXPECT_TRUE(notepadShownOnMain.empty());
    EXPECT_TRUE(actionLines().empty());
    EXPECT_TRUE(triggerThreads().empty());
}

}  // namespace
