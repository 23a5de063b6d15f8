#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "PlatformKit/dispatch/Qos.h"
#include "PlatformKit/dispatch/RunLoop.h"
#include "PlatformKit/events/SimEventSystem.h"

using namespace pellory::platform;

namespace {

Event key(EventType type, std::uint16_t code) {
    Event event;
    event.type = type;
    event.keyCode = code;
    return event;
}

// What one tap saw, and on which thread.
struct Seen {
    std::string tap;
    EventType type;
    std::uint16_t keyCode;
    std::string thread;
    friend bool operator==(const Seen&, const Seen&) = default;
};

class Journal {
public:
    void add(Seen seen) {
        std::lock_guard lock(mutex_);
        seen_.push_back(std::move(seen));
    }
    std::vector<Seen> all() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Seen> seen_;
};

class SimEvents : public ::testing::Test {
protected:
    // A tap on a loop of its own whose callback notes what it saw and answers `pass`.
    struct TestTap {
        std::shared_ptr<RunLoop> loop;
        std::shared_ptr<TapPort> port;
    };

    TestTap makeTap(const std::string& name, TapOptions options, std::uint64_t mask, bool pass = true,
                    std::function<void(Event&)> change = nullptr) {
        TestTap tap;
        tap.loop = RunLoop::spawn("tap." + name);
        auto created = sim.createTap(
            options, mask,
            [this, name, pass, change](EventType type, Event& event) {
                journal.add({name, type, event.keyCode, currentThreadLabel()});
                if (change) change(event);
                return pass;
            },
            *tap.loop);
        EXPECT_TRUE(created.has_value());
        if (created) tap.port = *created;
        return tap;
    }

    SimEventSystem sim;
    Journal journal;
};

const std::uint64_t keyMask = maskBit(EventTypes::keyDown) | maskBit(EventTypes::keyUp);

TEST(SimEventsMask, BitsFollowTheEventTypes) {
    EXPECT_EQ(maskBit(EventTypes::keyDown) | maskBit(EventTypes::flagsChanged), 0x1400u);
    EXPECT_EQ(maskBit(EventTypes::rightMouseDown) | maskBit(EventTypes::rightMouseUp) |
                  maskBit(EventTypes::rightMouseDragged),
              152u);
    EXPECT_EQ(
        maskBit(EventTypes::leftMouseDown) | maskBit(EventTypes::leftMouseUp) | maskBit(EventTypes::leftMouseDragged),
        70u);
    EXPECT_EQ(maskBit(EventTypes::tapDisabledByTimeout), 0u);
    EXPECT_EQ(maskBit(EventTypes::tapDisabledByUserInput), 0u);
}

TEST_F(SimEvents, NewestTapSeesEachEventFirstOnItsOwnThreadInOrder) {
    auto older = makeTap("older", TapOptions::defaultTap, keyMask);
    auto newer = makeTap("newer", TapOptions::listenOnly, keyMask);
    ASSERT_EQ(sim.tapCount(), 2u);
    EXPECT_EQ(sim.taps().front().options(), TapOptions::listenOnly);

    sim.type(key(EventTypes::keyDown, 1));
    sim.type(key(EventTypes::keyUp, 1));
    sim.waitUntilIdle();

    EXPECT_EQ(journal.all(), (std::vector<Seen>{{"newer", EventTypes::keyDown, 1, "tap.newer"},
                                                {"older", EventTypes::keyDown, 1, "tap.older"},
                                                {"newer", EventTypes::keyUp, 1, "tap.newer"},
                                                {"older", EventTypes::keyUp, 1, "tap.older"}}));
    EXPECT_EQ(sim.delivered(), (std::vector<Event>{key(EventTypes::keyDown, 1), key(EventTypes::keyUp, 1)}));
}

TEST_F(SimEvents, OnlyAnActiveTapCanSwallowOrChangeAnEvent) {
    struct Case {
        TapOptions options;
        bool reachesOlderTapAndApps;
    };
    for (const auto& c : {Case{TapOptions::defaultTap, false}, Case{TapOptions::listenOnly, true}}) {
        SCOPED_TRACE(static_cast<int>(c.options));
        SimEventSystem stream;
        std::vector<std::string> seen;
        auto loop = RunLoop::spawn("tap");
        auto older = stream.createTap(
            TapOptions::listenOnly, keyMask,
            [&](EventType, Event&) {
                seen.push_back("older");
                return true;
            },
            *loop);
        auto swallowing = stream.createTap(
            c.options, keyMask,
            [&](EventType, Event&) {
                seen.push_back("swallowing");
                return false;
            },
            *loop);
        (*swallowing)->setSwallowable({.keyDowns = {{.keyCode = 7}}});
        stream.type(key(EventTypes::keyDown, 7));
        stream.waitUntilIdle();
        EXPECT_EQ(seen.size(), c.reachesOlderTapAndApps ? 2u : 1u);
        EXPECT_EQ(stream.delivered().size(), c.reachesOlderTapAndApps ? 1u : 0u);
    }

    // Changes by an active tap go on; a listen-only tap works on a copy.
    auto changing = makeTap("changing", TapOptions::defaultTap, keyMask, true, [](Event& e) { e.keyCode = 40; });
    auto watching = makeTap("watching", TapOptions::listenOnly, keyMask, true, [](Event& e) { e.keyCode = 99; });
    sim.type(key(EventTypes::keyDown, 7));
    sim.waitUntilIdle();
    EXPECT_EQ(journal.all(), (std::vector<Seen>{{"watching", EventTypes::keyDown, 7, "tap.watching"},
                                                {"changing", EventTypes::keyDown, 7, "tap.changing"}}));
    EXPECT_EQ(sim.delivered(), (std::vector<Event>{key(EventTypes::keyDown, 40)}));
}

// A tap sees every event of its mask, but its "swallow" counts only for what it declared.
TEST_F(SimEvents, AnActiveTapSwallowsOnlyWhatItDeclared) {
    using Button = Swallowable::MouseButton;
    const Swallowable hotkeyAndRightButton{
        .keyDowns = {{.keyCode = 3, .flags = ModifierFlags::control | ModifierFlags::option}},
        .mouseButtons = {{.button = Button::right, .flags = 0}}};
    struct Case {
        const char* what;
        Swallowable declared;
        Event event;
        bool swallowed;
    };
    const Case cases[] = {
        {"nothing declared", {}, key(EventTypes::keyDown, 3), false},
        {"the declared combination",
         hotkeyAndRightButton,
         {.type = EventTypes::keyDown, .keyCode = 3, .flags = ModifierFlags::control | ModifierFlags::option},
         true},
        {"with caps lock on too",
         hotkeyAndRightButton,
         {.type = EventTypes::keyDown,
          .keyCode = 3,
          .flags = ModifierFlags::control | ModifierFlags::option | ModifierFlags::capsLock},
         true},
        {"one modifier short",
         hotkeyAndRightButton,
         {.type = EventTypes::keyDown, .keyCode = 3, .flags = ModifierFlags::control},
         false},
        {"one modifier more",
         hotkeyAndRightButton,
         {.type = EventTypes::keyDown,
          .keyCode = 3,
          .flags = ModifierFlags::control | ModifierFlags::option | ModifierFlags::shift},
         false},
        {"another key", hotkeyAndRightButton, key(EventTypes::keyDown, 4), false},
        {"the combination's key-up",
         hotkeyAndRightButton,
         {.type = EventTypes::keyUp, .keyCode = 3, .flags = ModifierFlags::control | ModifierFlags::option},
         false},
        {"right press", hotkeyAndRightButton, {.type = EventTypes::rightMouseDown}, true},
        {"right press with Alt (the window manager's drag)",
         hotkeyAndRightButton,
         {.type = EventTypes::rightMouseDown, .flags = ModifierFlags::option},
         false},
        {"right press with caps lock on",
         hotkeyAndRightButton,
         {.type = EventTypes::rightMouseDown, .flags = ModifierFlags::capsLock},
         true},
        {"right drag", hotkeyAndRightButton, {.type = EventTypes::rightMouseDragged}, true},
        {"right release", hotkeyAndRightButton, {.type = EventTypes::rightMouseUp}, true},
        {"left press", hotkeyAndRightButton, {.type = EventTypes::leftMouseDown}, false},
        {"a whole type", {.eventTypes = maskBit(EventTypes::scrollWheel)}, {.type = EventTypes::scrollWheel}, true},
    };
    const std::uint64_t everything = ~std::uint64_t{0};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SimEventSystem stream;
        auto loop = RunLoop::spawn("tap");
        int seen = 0;
        auto tap = stream.createTap(
            TapOptions::defaultTap, everything,
            [&](EventType, Event&) {
                ++seen;
                return false;
            },
            *loop);
        ASSERT_TRUE(tap.has_value());
        (*tap)->setSwallowable(c.declared);
        EXPECT_EQ(stream.taps().front().swallowable(), c.declared);
        stream.type(c.event);
        stream.waitUntilIdle();
        EXPECT_EQ(seen, 1);
        EXPECT_EQ(stream.delivered().empty(), c.swallowed);
    }
}

// Another program holds Ctrl+Alt+Left: the tap that declared it hears so, sees the press go by, and
// cannot swallow it; what nobody else holds stays the tap's.
TEST_F(SimEvents, WhatAnotherProgramHoldsPassesAndTheDeclaringTapIsTold) {
    const Swallowable::KeyCombination left{.keyCode = 123, .flags = ModifierFlags::control | ModifierFlags::option};
    const Swallowable::KeyCombination right{.keyCode = 124, .flags = left.flags};
    auto keys = makeTap("keys", TapOptions::defaultTap, keyMask, false);
    std::atomic<int> told = 0;
    keys.port->setOnHeldElsewhereChanged([&] { ++told; });
    keys.port->setSwallowable({.keyDowns = {left, right}});
    EXPECT_EQ(keys.port->heldElsewhere(), Swallowable{});

    sim.holdElsewhere({.keyDowns = {left, {.keyCode = 3}}});
    EXPECT_EQ(keys.port->heldElsewhere(), (Swallowable{.keyDowns = {left}}));
    EXPECT_EQ(told, 1);
    sim.holdElsewhere({.keyDowns = {left, {.keyCode = 3}}});
    EXPECT_EQ(told, 1) << "nothing changed";

    sim.type({.type = EventTypes::keyDown, .keyCode = 123, .flags = left.flags});
    sim.type({.type = EventTypes::keyDown, .keyCode = 124, .flags = right.flags});
    sim.waitUntilIdle();
    EXPECT_EQ(journal.all().size(), 2u) << "the tap saw both";
    ASSERT_EQ(sim.delivered().size(), 1u) << "only the held one went on";
    EXPECT_EQ(sim.delivered().front().keyCode, 123);

    keys.port->setSwallowable({.keyDowns = {right}});
    EXPECT_EQ(keys.port->heldElsewhere(), Swallowable{});
    EXPECT_EQ(told, 2);
}

TEST_F(SimEvents, MaskAndEnabledStateDecideWhichTapsSeeAnEvent) {
    auto keys = makeTap("keys", TapOptions::defaultTap, keyMask, false);
    keys.port->setSwallowable({.keyDowns = {{.keyCode = 3}}});
    auto mouse = makeTap("mouse", TapOptions::defaultTap, maskBit(EventTypes::leftMouseDown), false);
    mouse.port->setEnabled(false);
    EXPECT_FALSE(mouse.port->isEnabled());

    sim.type(key(EventTypes::flagsChanged, 56));  // nobody's type
    sim.type(key(EventTypes::leftMouseDown, 0));  // its tap is off
    sim.type(key(EventTypes::keyDown, 3));        // swallowed
    sim.waitUntilIdle();

    EXPECT_EQ(journal.all(), (std::vector<Seen>{{"keys", EventTypes::keyDown, 3, "tap.keys"}}));
    EXPECT_EQ(sim.delivered(),
              (std::vector<Event>{key(EventTypes::flagsChanged, 56), key(EventTypes::leftMouseDown, 0)}));
}

TEST_F(SimEvents, PostedEventsReEnterTheStreamBehindWhatIsQueued) {
    auto loop = RunLoop::spawn("tap.replay");
    std::vector<std::uint16_t> seen;
    auto tap = sim.createTap(
        TapOptions::defaultTap, keyMask,
        [&](EventType, Event& event) {
            seen.push_back(event.keyCode);
            if (event.keyCode != 1) return true;
            Event replacement = event;
            replacement.keyCode = 2;
            replacement.sourceUserData = 77;
            sim.post(replacement);
            return false;
        },
        *loop);
    ASSERT_TRUE(tap.has_value());
    (*tap)->setSwallowable({.keyDowns = {{.keyCode = 1}}});

    // The tap's thread is held until both keys are queued.
    std::promise<void> hold;
    loop->perform([held = hold.get_future().share()] { held.wait(); });
    sim.type(key(EventTypes::keyDown, 1));
    sim.type(key(EventTypes::keyDown, 3));
    hold.set_value();
    sim.waitUntilIdle();

    EXPECT_EQ(seen, (std::vector<std::uint16_t>{1, 3, 2}));
    auto delivered = sim.delivered();
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[0].keyCode, 3);
    EXPECT_EQ(delivered[1].keyCode, 2);
    EXPECT_EQ(delivered[1].sourceUserData, 77);
}

TEST_F(SimEvents, WithoutAnEventSourcePostsAreDroppedAndTheUserTypesOn) {
    EXPECT_TRUE(sim.canPostEvents());
    sim.setCanPostEvents(false);
    EXPECT_FALSE(sim.canPostEvents());
    sim.post(key(EventTypes::keyDown, 1));
    sim.type(key(EventTypes::keyDown, 2));
    sim.setCanPostEvents(true);
    sim.post(key(EventTypes::keyDown, 3));
    sim.waitUntilIdle();
    EXPECT_EQ(sim.delivered(), (std::vector<Event>{key(EventTypes::keyDown, 2), key(EventTypes::keyDown, 3)}));
}

TEST_F(SimEvents, CreationFailsWithoutPermissionAndWorksOnceGranted) {
    auto loop = RunLoop::spawn("tap");
    sim.setPermissionGranted(false);
    auto refused = sim.createTap(
        TapOptions::defaultTap, keyMask, [](EventType, Event&) { return true; }, *loop);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().description(), "Could not create an event tap: input access has not been granted.");
    EXPECT_EQ(sim.tapCount(), 0u);

    sim.setPermissionGranted(true);
    auto created = sim.createTap(
        TapOptions::defaultTap, keyMask, [](EventType, Event&) { return true; }, *loop);
    ASSERT_TRUE(created.has_value());
    EXPECT_TRUE((*created)->isEnabled());
    EXPECT_EQ(sim.tapCount(), 1u);
}

TEST_F(SimEvents, WithoutAnInputBackendNoGrantLetsATapBeMade) {
    auto loop = RunLoop::spawn("tap");
    sim.setTapsUnavailable("this system has no input backend yet");
    for (bool granted : {true, false}) {
        sim.setPermissionGranted(granted);
        auto refused = sim.createTap(
            TapOptions::listenOnly, keyMask, [](EventType, Event&) { return true; }, *loop);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().kind, TapCreationError::Kind::unavailable);
        EXPECT_EQ(refused.error().description(),
                  "Could not create an event tap: this system has no input backend yet.");
    }
    sim.setPermissionGranted(true);
    sim.setTapsUnavailable(std::nullopt);
    auto created = sim.createTap(
        TapOptions::listenOnly, keyMask, [](EventType, Event&) { return true; }, *loop);
    ASSERT_TRUE(created.has_value());
    EXPECT_EQ(sim.tapCount(), 1u);
}

TEST_F(SimEvents, DisabledNotificationReachesOnlyThatTapWhateverItsMaskAndLeavesItOff) {
    for (auto reason : {SimEventSystem::DisabledBy::timeout, SimEventSystem::DisabledBy::userInput}) {
        SimEventSystem stream;
        Journal seen;
        auto loop = RunLoop::spawn("tap");
        auto note = [&seen](const std::string& name) {
            return [&seen, name](EventType type, Event& event) {
                seen.add({name, type, event.keyCode, ""});
                return true;
            };
        };
        auto target = stream.createTap(TapOptions::defaultTap, keyMask, note("target"), *loop);
        auto other = stream.createTap(TapOptions::defaultTap, keyMask, note("other"), *loop);
        ASSERT_TRUE(target && other);
        auto targetTap = stream.taps().back();

        stream.disableTap(targetTap, reason);
        stream.waitUntilIdle();

        const auto expected = reason == SimEventSystem::DisabledBy::timeout ? EventTypes::tapDisabledByTimeout
                                                                            : EventTypes::tapDisabledByUserInput;
        EXPECT_EQ(seen.all(), (std::vector<Seen>{{"target", expected, 0, ""}}));
        EXPECT_FALSE(targetTap.isEnabled());
        EXPECT_FALSE((*target)->isEnabled());
        EXPECT_TRUE(stream.delivered().empty());

        stream.disableSilently(stream.taps().front());
        EXPECT_FALSE((*other)->isEnabled());
        stream.waitUntilIdle();
        EXPECT_EQ(seen.all().size(), 1u);
    }
}

TEST_F(SimEvents, ReleasedPortLeavesTheStreamAndAStoppedLoopLetsEventsPass) {
    auto gone = makeTap("gone", TapOptions::defaultTap, keyMask, false);
    gone.port.reset();
    EXPECT_EQ(sim.tapCount(), 0u);

    auto stopped = makeTap("stopped", TapOptions::defaultTap, keyMask, false);
    stopped.loop->stop();
    sim.type(key(EventTypes::keyDown, 5));
    sim.waitUntilIdle();

    EXPECT_TRUE(journal.all().empty());
    EXPECT_EQ(sim.delivered(), (std::vector<Event>{key(EventTypes::keyDown, 5)}));
}

TEST_F(SimEvents, WaitForTapThreadRunsEverythingQueuedThereBefore) {
    auto tap = makeTap("busy", TapOptions::listenOnly, keyMask);
    bool ran = false;
    tap.loop->perform([&] { ran = true; });
    sim.waitForTapThread(sim.taps().front());
    EXPECT_TRUE(ran);
}

}  // namespace
