#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/events/SimEventSystem.h"
#include "PlatformKit/testing/SimPlatform.h"
#include "SelectionKit/SelectionWatcher.h"

namespace pellory::selection {
namespace {

using platform::Event;
using platform::EventType;
using Reaction = SelectionWatcher::Reaction;
namespace Types = platform::EventTypes;
namespace Flags = platform::ModifierFlags;

constexpr std::uint64_t shift = Flags::shift;
constexpr std::uint64_t cmd = Flags::command;

TEST(SelectionWatcherRules, ReactionOfEachKindOfEvent) {
    struct Case {
        const char* name;
        EventType type;
        std::uint64_t flags;
        std::int64_t keyCode;
        std::int64_t clicks;
        bool dragged;
        Reaction expected;
    };
    const Case cases[] = {
        {"left press", Types::leftMouseDown, 0, 0, 1, false, Reaction::dismiss},
        {"scroll", Types::scrollWheel, shift, 0, 0, false, Reaction::dismiss},
        {"single click", Types::leftMouseUp, 0, 0, 1, false, Reaction::ignore},
        {"double click", Types::leftMouseUp, 0, 0, 2, false, Reaction::look},
        {"triple click", Types::leftMouseUp, 0, 0, 3, false, Reaction::look},
        {"drag", Types::leftMouseUp, 0, 0, 1, true, Reaction::look},
        {"shift-click", Types::leftMouseUp, shift, 0, 1, false, Reaction::look},
        {"cmd-click", Types::leftMouseUp, cmd, 0, 1, false, Reaction::ignore},
        {"cmd-A", Types::keyDown, cmd, 0, 0, false, Reaction::look},
        {"cmd-shift-A", Types::keyDown, cmd | shift, 0, 0, false, Reaction::look},
        {"cmd-option-A", Types::keyDown, cmd | Flags::option, 0, 0, false, Reaction::look},
        {"ctrl-A", Types::keyDown, Flags::control, 0, 0, false, Reaction::look},
        {"ctrl-shift-A", Types::keyDown, Flags::control | shift, 0, 0, false, Reaction::look},
        {"ctrl-B", Types::keyDown, Flags::control, 11, 0, false, Reaction::dismiss},
        {"option-A", Types::keyDown, Flags::option, 0, 0, false, Reaction::dismiss},
        {"shift-A", Types::keyDown, shift, 0, 0, false, Reaction::dismiss},
        {"plain typing", Types::keyDown, 0, 4, 0, false, Reaction::dismiss},
        {"plain arrow", Types::keyDown, 0, 123, 0, false, Reaction::dismiss},
        {"cmd-B", Types::keyDown, cmd, 11, 0, false, Reaction::dismiss},
        {"shift-left", Types::keyDown, shift, 123, 0, false, Reaction::look},
        {"shift-right", Types::keyDown, shift, 124, 0, false, Reaction::look},
        {"shift-down", Types::keyDown, shift, 125, 0, false, Reaction::look},
        {"shift-up", Types::keyDown, shift, 126, 0, false, Reaction::look},
        {"shift-Home", Types::keyDown, shift, 115, 0, false, Reaction::look},
        {"shift-End", Types::keyDown, shift, 119, 0, false, Reaction::look},
        {"shift-Page Up", Types::keyDown, shift, 116, 0, false, Reaction::look},
        {"shift-Page Down", Types::keyDown, shift, 121, 0, false, Reaction::look},
        {"shift-Return", Types::keyDown, shift, 36, 0, false, Reaction::dismiss},
        {"shift-Tab", Types::keyDown, shift, 48, 0, false, Reaction::dismiss},
        {"shift and a key code beyond 16 bits", Types::keyDown, shift, 65536 + 123, 0, false, Reaction::dismiss},
        {"key up", Types::keyUp, shift, 123, 0, false, Reaction::ignore},
        {"right press", Types::rightMouseDown, 0, 0, 1, false, Reaction::ignore},
        {"mouse moved", Types::mouseMoved, 0, 0, 0, false, Reaction::ignore},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SelectionWatcher::reaction(c.type, c.flags, c.keyCode, c.clicks, c.dragged), c.expected) << c.name;
}

class SelectionWatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both run on the tap's thread, never on the main thread.
        watcher_.onPossibleSelection = [this](const std::string& words) {
            EXPECT_FALSE(platform::mainQueue().isMainThread());
            std::lock_guard lock(mutex_);
            heard_.push_back(words);
        };
        watcher_.onDismiss = [this] {
            EXPECT_FALSE(platform::mainQueue().isMainThread());
            std::lock_guard lock(mutex_);
            heard_.emplace_back("dismiss");
        };
    }

    std::vector<std::string> type(const std::vector<Event>& events) {
        for (const auto& event : events) platform_.events().type(event);
        platform_.events().waitUntilIdle();
        std::lock_guard lock(mutex_);
        return std::exchange(heard_, {});
    }

    static Event press(double x, double y) { return Event{.type = Types::leftMouseDown, .location = {x, y}}; }
    static Event release(double x, double y, std::int64_t clicks = 1, std::uint64_t flags = 0) {
        return Event{.type = Types::leftMouseUp, .flags = flags, .location = {x, y}, .clickState = clicks};
    }
    static Event key(std::uint16_t code, std::uint64_t flags = 0) {
        return Event{.type = Types::keyDown, .keyCode = code, .flags = flags};
    }

    platform::ManualMainLoop main_;
    platform::testing::SimPlatform platform_;
    SelectionWatcher watcher_;
    std::mutex mutex_;
    std::vector<std::string> heard_;
};

TEST_F(SelectionWatcherTest, DescribesEachLookAndReportsEachDismiss) {
    ASSERT_TRUE(watcher_.start().has_value());
    ASSERT_EQ(platform_.events().tapCount(), 1u);
    const auto tap = platform_.events().taps().front();
    EXPECT_EQ(tap.options(), platform::TapOptions::listenOnly);
    EXPECT_EQ(tap.eventMask(), platform::maskBit(Types::leftMouseDown) | platform::maskBit(Types::leftMouseUp) |
                                   platform::maskBit(Types::keyDown) | platform::maskBit(Types::scrollWheel));

    struct Case {
        const char* name;
        std::vector<Event> events;
        std::vector<std::string> heard;
    };
    const std::vector<Case> cases = {
        {"single click", {press(0, 0), release(0, 0)}, {"dismiss"}},
        {"3 points apart", {press(10, 10), release(10, 13)}, {"dismiss"}},
        {"4 points apart", {press(10, 10), release(10, 14)}, {"dismiss", "mouse up drag=1 clicks=1"}},
        {"diagonal drag", {press(0, 0), release(3, 3)}, {"dismiss", "mouse up drag=1 clicks=1"}},
        {"double click", {press(5, 5), release(5, 5, 2)}, {"dismiss", "mouse up drag=0 clicks=2"}},
        {"shift-click with cmd",
         {press(5, 5), release(5, 5, 1, shift | cmd)},
         {"dismiss", "mouse up drag=0 clicks=1 shift cmd"}},
        {"release without a press is no drag", {release(50, 50)}, {}},
        {"press origin is used once",
         {press(0, 0), release(0, 20), release(40, 40)},
         {"dismiss", "mouse up drag=1 clicks=1"}},
        {"cmd-A", {key(0, cmd)}, {"key key=0 cmd"}},
        {"ctrl-A", {key(0, Flags::control)}, {"key key=0 ctrl"}},
        {"shift-arrow", {key(123, shift)}, {"key key=123 shift"}},
        {"typing", {key(4), key(36, shift)}, {"dismiss", "dismiss"}},
        {"scroll", {Event{.type = Types::scrollWheel}}, {"dismiss"}},
        {"right and middle buttons never arrive",
         {Event{.type = Types::rightMouseDown}, Event{.type = Types::rightMouseUp, .clickState = 2},
          Event{.type = Types::otherMouseUp, .clickState = 2}},
         {}},
    };
    for (const auto& c : cases) EXPECT_EQ(type(c.events), c.heard) << c.name;
}

TEST_F(SelectionWatcherTest, StartAndStopAreIdempotentAndStopForgetsThePress) {
    EXPECT_FALSE(watcher_.isRunning());
    ASSERT_TRUE(watcher_.start().has_value());
    ASSERT_TRUE(watcher_.start().has_value());
    EXPECT_TRUE(watcher_.isRunning());
    EXPECT_EQ(platform_.events().tapCount(), 1u);

    EXPECT_EQ(type({press(0, 0)}), std::vector<std::string>{"dismiss"});
    watcher_.stop();
    watcher_.stop();
    EXPECT_FALSE(watcher_.isRunning());
    EXPECT_EQ(platform_.events().tapCount(), 0u);
    EXPECT_EQ(type({key(4)}), std::vector<std::string>{});

    ASSERT_TRUE(watcher_.start().has_value());
    EXPECT_EQ(type({release(0, 30)}), std::vector<std::string>{});
}

TEST_F(SelectionWatcherTest, FailedStartLeavesItStoppedAndALaterStartTriesAgain) {
    platform_.events().setPermissionGranted(false);
    const auto failed = watcher_.start();
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().isPermissionMissing());
    EXPECT_FALSE(watcher_.isRunning());
    EXPECT_EQ(platform_.events().tapCount(), 0u);

    platform_.events().setPermissionGranted(true);
    EXPECT_TRUE(watcher_.start().has_value());
    EXPECT_TRUE(watcher_.isRunning());
}

// Counts the taps made, so a tap that was made and thrown away shows too.
class CountingEvents final : public platform::EventSystem {
public:
    explicit CountingEvents(std::shared_ptr<platform::EventSystem> inner) : inner_(std::move(inner)) {}
    std::expected<std::shared_ptr<platform::TapPort>, platform::TapCreationError> createTap(
        platform::TapOptions options, std::uint64_t mask, platform::TapCallback callback,
        platform::RunLoop& deliverOn) override {
        ++created;
        return inner_->createTap(options, mask, std::move(callback), deliverOn);
    }
    void post(const Event& event) override { inner_->post(event); }
    std::atomic<int> created{0};

private:
    std::shared_ptr<platform::EventSystem> inner_;
};

TEST_F(SelectionWatcherTest, ConcurrentStartsMakeOneTap) {
    auto counting = std::make_shared<CountingEvents>(platform::events());
    platform::installEvents(counting);
    for (int round = 0; round < 20; ++round) {
        counting->created = 0;
        std::latch ready(3);
        std::vector<std::jthread> starters;
        for (int i = 0; i < 3; ++i)
            starters.emplace_back([&] {
                ready.arrive_and_wait();
                EXPECT_TRUE(watcher_.start().has_value());
            });
        starters.clear();
        EXPECT_EQ(counting->created, 1) << "round " << round;
        EXPECT_EQ(platform_.events().tapCount(), 1u) << "round " << round;
        watcher_.stop();
        EXPECT_EQ(platform_.events().tapCount(), 0u);
    }
}

TEST_F(SelectionWatcherTest, DestroyingARunningWatcherRemovesItsTap) {
    {
        SelectionWatcher watcher;
        ASSERT_TRUE(watcher.start().has_value());
        EXPECT_EQ(platform_.events().tapCount(), 1u);
    }
    EXPECT_EQ(platform_.events().tapCount(), 0u);
}

}  // namespace
}  // namespace pellory::selection
