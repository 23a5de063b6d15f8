#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "PlatformKit/dispatch/RunLoop.h"
#include "PlatformKitLinux/evdev/TapStream.h"
#include "PlatformKitLinux/tests/InputEvents.h"

namespace pellory::platform::evdev {
namespace {

using inputevents::inputEvent;
using inputevents::key;
using inputevents::syn;
using inputevents::vA;

constexpr std::uint16_t vB = 11;

// A written batch as text: "KEY_A=1 SYN" style, with codes as numbers.
std::string describe(const std::vector<input_event>& batch) {
    std::string text;
    for (const auto& event : batch) {
        if (!text.empty()) text += ' ';
        if (event.type == EV_SYN)
            text += "SYN";
        else
            text += (event.type == EV_KEY ? "K" : "R") + std::to_string(event.code) + '=' + std::to_string(event.value);
    }
    return text;
}

std::string k(int code, int value) { return "K" + std::to_string(code) + '=' + std::to_string(value); }

// What a tap saw, in order.
struct StreamSeen {
    std::mutex mutex;
    std::vector<Event> events;
    void add(const Event& event) {
        std::lock_guard lock(mutex);
        events.push_back(event);
    }
    std::vector<EventType> types() {
        std::lock_guard lock(mutex);
        std::vector<EventType> out;
        for (const auto& event : events) out.push_back(event.type);
        return out;
    }
};

class EvdevTapStream : public ::testing::Test {
protected:
    void SetUp() override {
        stream = std::make_shared<TapStream>(
            [this](const std::vector<input_event>& batch) { written.push_back(describe(batch)); },
            [this](int count) { activeCounts.push_back(count); }, std::chrono::milliseconds(200));
    }
    void TearDown() override { loop->stop(); }

    // Runs the recorded events through the stream as one device's.
    void play(const std::vector<input_event>& events, bool grabbed = true) {
        for (const auto& event : events) stream->feed(1, event, grabbed);
    }
    // Every callback handed to the taps' loop so far has run.
    void flush() {
        std::promise<void> done;
        loop->perform([&] { done.set_value(); });
        done.get_future().wait();
    }
    std::shared_ptr<TapPort> tap(TapOptions options, StreamSeen& seen, bool answer, Swallowable swallowable = {}) {
        auto port = stream->addTap(
            options, ~std::uint64_t{0},
            [&seen, answer](EventType, Event& event) {
                seen.add(event);
                return answer;
            },
            *loop);
        port->setSwallowable(std::move(swallowable));
        return port;
    }

    std::shared_ptr<RunLoop> loop = RunLoop::spawn("evdev-tap-stream-test");
    std::shared_ptr<TapStream> stream;
    std::vector<std::string> written;
    std::vector<int> activeCounts;
};

TEST_F(EvdevTapStream, AnActiveTapSwallowsWhatItDeclaredWholeAndEverythingElseGoesOn) {
    StreamSeen active;
    StreamSeen listener;
    auto refusing =
        tap(TapOptions::defaultTap, active, false,
            {.keyDowns = {{vA, ModifierFlags::command}}, .mouseButtons = {{Swallowable::MouseButton::right, 0}}});
    // A listen-only tap sees it all, the swallowed events too, and its answer changes nothing.
    auto watching = tap(TapOptions::listenOnly, listener, false);
    play({key(KEY_LEFTMETA, 1), syn(), key(KEY_A, 1), syn(), key(KEY_A, 2), syn(), key(KEY_A, 0), syn(),
          key(KEY_LEFTMETA, 0), syn(),
          // Undeclared: refused, and still goes on.
          key(KEY_B, 1), syn(), key(KEY_B, 0), syn(),
          // The right button's press, drag and release are declared; the left's are not.
          key(BTN_RIGHT, 1), syn(), inputEvent(EV_REL, REL_X, 5), syn(), key(BTN_RIGHT, 0), syn(), key(BTN_LEFT, 1),
          inputEvent(EV_REL, REL_X, 3), syn(), key(BTN_LEFT, 0), syn()});
    flush();
    EXPECT_EQ(written,
              (std::vector<std::string>{k(KEY_LEFTMETA, 1) + " SYN", k(KEY_LEFTMETA, 0) + " SYN", k(KEY_B, 1) + " SYN",
                                        k(KEY_B, 0) + " SYN", k(BTN_LEFT, 1) + " R0=3 SYN", k(BTN_LEFT, 0) + " SYN"}));
    using namespace EventTypes;
    const std::vector<EventType> all{
        flagsChanged,   keyDown,           keyDown,      keyUp,         flagsChanged,     keyDown,    keyUp,
        rightMouseDown, rightMouseDragged, rightMouseUp, leftMouseDown, leftMouseDragged, leftMouseUp};
    EXPECT_EQ(active.types(), all);
    EXPECT_EQ(listener.types(), all);
}

TEST_F(EvdevTapStream, NothingIsForwardedOrWaitedForFromADeviceThatIsNotGrabbed) {
    StreamSeen active;
    auto refusing = tap(TapOptions::defaultTap, active, false, {.keyDowns = {{vA, 0}}});
    play({key(KEY_A, 1), syn(), key(KEY_A, 0), syn()}, false);
    flush();
    EXPECT_TRUE(written.empty());
    EXPECT_EQ(active.types(), (std::vector<EventType>{EventTypes::keyDown, EventTypes::keyUp}));
}

TEST_F(EvdevTapStream, TapsSeeEventsNewestFirstAndASwallowEndsTheChain) {
    StreamSeen older;
    StreamSeen newer;
    const Swallowable commandB{.keyDowns = {{vB, ModifierFlags::command}}};
    auto first = tap(TapOptions::defaultTap, older, false, commandB);
    auto second = tap(TapOptions::defaultTap, newer, false, commandB);
    play({key(KEY_LEFTMETA, 1), syn(), key(KEY_B, 1), syn()});
    flush();
    EXPECT_EQ(newer.types(), (std::vector<EventType>{EventTypes::flagsChanged, EventTypes::keyDown}));
    EXPECT_EQ(older.types(), (std::vector<EventType>{EventTypes::flagsChanged}));
    EXPECT_EQ(written, (std::vector<std::string>{k(KEY_LEFTMETA, 1) + " SYN"}));
}

// The program's own events carry their mark past every tap and are played on the forwarding
// device, modifiers around the key; a tap cannot swallow them.
TEST_F(EvdevTapStream, PostedEventsReachTheTapsMarkedAndArePlayed) {
    StreamSeen active;
    auto refusing = tap(TapOptions::defaultTap, active, false, {.keyDowns = {{vA, ModifierFlags::command}}});
    Event posted;
    posted.type = EventTypes::keyDown;
    posted.keyCode = vA;
    posted.flags = ModifierFlags::command;
    posted.sourceUserData = 0x5E11;
    stream->post(posted);
    posted.type = EventTypes::keyUp;
    stream->post(posted);
    flush();
    std::lock_guard lock(active.mutex);
    ASSERT_EQ(active.events.size(), 2u);
    EXPECT_EQ(
        active.events[0],
        (Event{.type = EventTypes::keyDown, .keyCode = vA, .flags = ModifierFlags::command, .sourceUserData = 0x5E11}));
    EXPECT_EQ(active.events[1].sourceUserData, 0x5E11);
    EXPECT_EQ(written,
              (std::vector<std::string>{k(KEY_LEFTMETA, 1) + " " + k(KEY_A, 1) + " " + k(KEY_LEFTMETA, 0) + " SYN",
                                        k(KEY_LEFTMETA, 1) + " " + k(KEY_A, 0) + " " + k(KEY_LEFTMETA, 0) + " SYN"}));
}

// Active taps are what the devices are grabbed for: each change of their number is reported, and a
// released tap's callback never starts again.
TEST_F(EvdevTapStream, TheNumberOfEnabledActiveTapsFollowsTapsMadeSwitchedAndReleased) {
    StreamSeen seen;
    auto listener = tap(TapOptions::listenOnly, seen, true);
    auto active = tap(TapOptions::defaultTap, seen, true);
    active->setEnabled(false);
    active->setEnabled(true);
    EXPECT_EQ(stream->activeTapCount(), 1);
    active.reset();
    listener.reset();
    EXPECT_EQ(activeCounts, (std::vector<int>{0, 1, 0, 1, 0, 0}));
    play({key(KEY_A, 1), syn()});
    flush();
    EXPECT_TRUE(seen.types().empty());
}

TEST_F(EvdevTapStream, ATapThatDoesNotAnswerInTimeIsSwitchedOffAndToldAndTheEventGoesOn) {
    std::promise<void> release;
    auto released = release.get_future().share();
    StreamSeen seen;
    auto slow = stream->addTap(
        TapOptions::defaultTap, maskBit(EventTypes::keyDown),
        [&, released](EventType type, Event& event) {
            seen.add(Event{.type = type, .keyCode = event.keyCode});
            if (type == EventTypes::keyDown) released.wait();
            return false;
        },
        *loop);
    slow->setSwallowable({.keyDowns = {{vA, 0}}});
    play({key(KEY_A, 1), syn()});
    release.set_value();
    flush();
    EXPECT_FALSE(slow->isEnabled());
    EXPECT_EQ(seen.types(), (std::vector<EventType>{EventTypes::keyDown, EventTypes::tapDisabledByTimeout}));
    EXPECT_EQ(written, (std::vector<std::string>{k(KEY_A, 1) + " SYN"}));
    EXPECT_EQ(activeCounts.back(), 0);
}

}  // namespace
}  // namespace pellory::platform::evdev
