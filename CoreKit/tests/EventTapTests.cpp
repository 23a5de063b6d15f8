#include <gtest/gtest.h>
#include <pthread.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "CoreKit/input/EventTap.h"
#include "PlatformKit/Platform.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/dispatch/Qos.h"
#include "PlatformKit/events/SimEventSystem.h"
#include "PlatformKit/testing/CapturingLogSink.h"

using namespace std::chrono_literals;
using pellory::EventTap;
using pellory::EventTapError;
using namespace pellory::platform;

namespace {

Event keyDown(std::uint16_t code) {
    Event event;
    event.type = EventTypes::keyDown;
    event.keyCode = code;
    return event;
}

const std::uint64_t hotkeyMask = 0x1400;

// Tap threads alive in this process: the kernel keeps the first 15 bytes of their label.
int tapThreadCount() {
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name == "com.veskor.pell") ++count;
    }
    return count;
}

// A backend whose creation throws.
class ThrowingEvents final : public EventSystem {
public:
    std::expected<std::shared_ptr<TapPort>, TapCreationError> createTap(TapOptions, std::uint64_t, TapCallback,
                                                                        RunLoop&) override {
        throw std::runtime_error("backend failure");
    }
    void post(const Event&) override {}
};

class EventTapTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = installedBackends().events;
        installEvents(sim_);
    }
    void TearDown() override { installEvents(previous_); }

    SimEventSystem& sim() { return *sim_; }

    // Counts how many lines of the core category hold `text`.
    int lines(const std::string& text, std::optional<LogLevel> level = std::nullopt) const {
        int count = 0;
        for (const auto& record : capturedLog.records())
            if (record.category == "core" && record.message == text && (!level || record.level == *level)) ++count;
        return count;
    }

    ManualMainLoop main;
    pellory::platform::testing::CapturedLog capturedLog;
    std::shared_ptr<SimEventSystem> sim_ = std::make_shared<SimEventSystem>();

private:
    std::shared_ptr<EventSystem> previous_;
};

TEST_F(EventTapTest, RunsOnItsNamedThreadAndStopEndsIt) {
    std::string label;
    char kernelName[32] = {};
    EventTap tap("hotkeys", hotkeyMask, TapOptions::defaultTap, [&](EventType, Event&) {
        label = currentThreadLabel();
        pthread_getname_np(pthread_self(), kernelName, sizeof kernelName);
        return true;
    });
    const int before = tapThreadCount();

    ASSERT_TRUE(tap.start().has_value());
    EXPECT_TRUE(tap.isRunning());
    EXPECT_EQ(tapThreadCount(), before + 1);
    ASSERT_EQ(sim().tapCount(), 1u);
    EXPECT_EQ(sim().taps().front().options(), TapOptions::defaultTap);
    EXPECT_EQ(sim().taps().front().eventMask(), hotkeyMask);
    EXPECT_EQ(lines("Event tap 'hotkeys' started", LogLevel::info), 1);

    sim().type(keyDown(0));
    sim().waitUntilIdle();
    EXPECT_EQ(label, "com.veskor.pellory.eventtap.hotkeys");
    EXPECT_STREQ(kernelName, "com.veskor.pell");
    EXPECT_EQ(tap.eventCount(), 1);

    tap.stop();
    EXPECT_FALSE(tap.isRunning());
    EXPECT_EQ(tapThreadCount(), before);
    EXPECT_EQ(sim().tapCount(), 0u);
    EXPECT_EQ(lines("Event tap 'hotkeys' run loop exited", LogLevel::debug), 1);
    EXPECT_EQ(lines("Event tap 'hotkeys' stopped", LogLevel::info), 1);

    sim().type(keyDown(1));
    sim().waitUntilIdle();
    EXPECT_EQ(tap.eventCount(), 1);
    EXPECT_EQ(sim().delivered().size(), 2u);
}

TEST_F(EventTapTest, StartWhileRunningMakesNoSecondThreadOrTap) {
    EventTap tap("hotkeys", hotkeyMask, TapOptions::defaultTap, [](EventType, Event&) { return true; });
    ASSERT_TRUE(tap.start().has_value());
    const int running = tapThreadCount();

    EXPECT_TRUE(tap.start().has_value());
    EXPECT_EQ(sim().tapCount(), 1u);
    EXPECT_EQ(tapThreadCount(), running);
    EXPECT_EQ(lines("Event tap 'hotkeys' started"), 1);
}

TEST_F(EventTapTest, WithoutPermissionStartFailsAndALaterStartTriesAgain) {
    EventTap tap("mouse-gestures", 152, TapOptions::defaultTap, [](EventType, Event&) { return true; });
    const int before = tapThreadCount();
    sim().setPermissionGranted(false);

    auto failed = tap.start();
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), EventTapError{EventTapError::Kind::creationFailed});
    EXPECT_EQ(failed.error().description(),
              "Could not create the event tap. This usually means the Input Access or Input Devices permission has not "
              "been granted.");
    EXPECT_FALSE(tap.isRunning());
    EXPECT_EQ(tapThreadCount(), before);
    EXPECT_EQ(lines("tapCreate failed for 'mouse-gestures' — missing permission?", LogLevel::debug), 1);
    EXPECT_EQ(lines("Event tap 'mouse-gestures' started"), 0);

    sim().setPermissionGranted(true);
    EXPECT_TRUE(tap.start().has_value());
    EXPECT_TRUE(tap.isRunning());
    EXPECT_EQ(sim().tapCount(), 1u);
}

TEST_F(EventTapTest, StopBeforeStartOnlyLogsThatItStopped) {
    EventTap tap("window-snap", 70, TapOptions::listenOnly, [](EventType, Event&) { return true; });
    tap.stop();
    EXPECT_FALSE(tap.isRunning());
    EXPECT_EQ(tap.eventCount(), 0);
    EXPECT_EQ(sim().tapCount(), 0u);
    ASSERT_EQ(capturedLog.records().size(), 1u);
    EXPECT_EQ(lines("Event tap 'window-snap' stopped", LogLevel::info), 1);
}

// start() on one thread while the tap thread is still making the tap; stop() on another.
TEST_F(EventTapTest, StopRacingStartStillEndsTheTapThread) {
    sim().holdTapCreation(true);
    EventTap tap("hotkeys", hotkeyMask, TapOptions::defaultTap, [](EventType, Event&) { return true; });
    const int before = tapThreadCount();

    std::expected<void, EventTapError> started = std::unexpected(EventTapError{});
    std::thread starter([&] { started = tap.start(); });
    sim().waitForHeldCreations(1);
    std::thread stopper([&] { tap.stop(); });
    while (tap.isRunning()) std::this_thread::yield();  // stop() has taken the thread
    sim().holdTapCreation(false);
    stopper.join();
    starter.join();

    EXPECT_TRUE(started.has_value());
    EXPECT_FALSE(tap.isRunning());
    EXPECT_EQ(tapThreadCount(), before);
    EXPECT_EQ(sim().tapCount(), 0u);
    EXPECT_EQ(lines("Event tap 'hotkeys' started"), 0);
    EXPECT_EQ(lines("Event tap 'hotkeys' stopped"), 1);

    // Nothing of the interrupted start is left behind: the tap starts anew.
    ASSERT_TRUE(tap.start().has_value());
    EXPECT_EQ(sim().tapCount(), 1u);
}

// The starter never waits for the tap to be made: the answer comes from the tap's thread, and a
// start asked meanwhile hears the same one.
TEST_F(EventTapTest, StartReturnsAtOnceAndTheTapThreadAnswersEveryoneWhoAsked) {
    sim().holdTapCreation(true);
    EventTap tap("hotkeys", hotkeyMask, TapOptions::defaultTap, [](EventType, Event&) { return true; });
    struct Heard {
        std::mutex mutex;
        std::vector<std::pair<bool, std::string>> answers;  // made, the thread that said so
    };
    auto heard = std::make_shared<Heard>();
    const auto listen = [heard](EventTap::StartResult started) {
        std::lock_guard lock(heard->mutex);
        heard->answers.emplace_back(started.has_value(), currentThreadLabel());
    };
    const auto answers = [heard] {
        std::lock_guard lock(heard->mutex);
        return heard->answers;
    };

    tap.start(listen);
    sim().waitForHeldCreations(1);  // the tap thread is inside the backend, and start() has returned
    tap.start(listen);
    EXPECT_TRUE(tap.isRunning()) << "a tap being made counts as started";
    EXPECT_TRUE(answers().empty());
    EXPECT_EQ(sim().tapCount(), 0u);

    sim().holdTapCreation(false);
    EventTap::waitForStarts();
    const std::pair<bool, std::string> fromTheTap{true, "com.veskor.pellory.eventtap.hotkeys"};
    EXPECT_EQ(answers(), (std::vector{fromTheTap, fromTheTap}));
    EXPECT_EQ(sim().tapCount(), 1u);
    EXPECT_EQ(lines("Event tap 'hotkeys' started"), 1);

    // A running tap answers at once, on the asking thread.
    tap.start(listen);
    ASSERT_EQ(answers().size(), 3u);
    EXPECT_EQ(answers().back(), (std::pair<bool, std::string>{true, currentThreadLabel()}));
    EXPECT_EQ(sim().tapCount(), 1u);
}

// A failure is answered too, after which the tap counts as stopped and the next start tries anew.
TEST_F(EventTapTest, AFailureIsAnsweredAndTheNextStartTriesAgain) {
    EventTap tap("selection-watcher", 70, TapOptions::listenOnly, [](EventType, Event&) { return true; });
    sim().setPermissionGranted(false);
    std::promise<EventTap::StartResult> first;
    tap.start([&first](EventTap::StartResult started) { first.set_value(std::move(started)); });
    EXPECT_EQ(first.get_future().get(), std::unexpected(EventTapError{EventTapError::Kind::creationFailed}));
    EventTap::waitForStarts();
    EXPECT_FALSE(tap.isRunning());

    sim().setPermissionGranted(true);
    std::promise<EventTap::StartResult> second;
    tap.start([&second](EventTap::StartResult started) { second.set_value(std::move(started)); });
    EXPECT_TRUE(second.get_future().get().has_value());
    EXPECT_TRUE(tap.isRunning());
    EXPECT_EQ(sim().tapCount(), 1u);
    tap.stop();
    EXPECT_EQ(sim().tapCount(), 0u);
}

// No grant can help a system without an input backend: the failure names the real reason.
TEST_F(EventTapTest, WithoutAnInputBackendTheFailureCarriesThePlatformsReason) {
    sim().setTapsUnavailable("this system has no input backend yet");
    EventTap tap("hotkeys", hotkeyMask, TapOptions::defaultTap, [](EventType, Event&) { return true; });

    auto failed = tap.start();
    ASSERT_FALSE(failed.has_value());
    EXPECT_FALSE(failed.error().isPermissionMissing());
    EXPECT_EQ(failed.error().description(), "Could not create the event tap: this system has no input backend yet.");
    EXPECT_EQ(lines("tapCreate failed for 'hotkeys' — this system has no input backend yet", LogLevel::debug), 1);
    EXPECT_FALSE(tap.isRunning());
}

TEST_F(EventTapTest, CreationThatThrowsIsReportedAsAFailure) {
    installEvents(std::make_shared<ThrowingEvents>());
    EventTap tap("gesture-suppression", 0, TapOptions::defaultTap, [](EventType, Event&) { return true; });
    const int before = tapThreadCount();

    auto result = tap.start();
    ASSERT_FALSE(result.has_value());
    EXPECT_FALSE(tap.isRunning());
    EXPECT_EQ(tapThreadCount(), before);
    EXPECT_EQ(lines("tapCreate failed for 'gesture-suppression' — missing permission?", LogLevel::debug), 1);
}

TEST_F(EventTapTest, OnlyAnActiveTapSwallowsWhatItsHandlerRefuses) {
    for (auto options : {TapOptions::defaultTap, TapOptions::listenOnly}) {
        SCOPED_TRACE(static_cast<int>(options));
        sim().clearDelivered();
        std::vector<std::uint16_t> seen;
        EventTap tap("hotkeys", hotkeyMask, options, [&](EventType type, Event& event) {
            EXPECT_EQ(type, event.type);
            seen.push_back(event.keyCode);
            return event.keyCode != 1;  // refuse key 1
        });
        tap.setSwallowable({.keyDowns = {{.keyCode = 1}}});  // before start: in force once it returns
        ASSERT_TRUE(tap.start().has_value());
        Event scroll;
        scroll.type = EventTypes::scrollWheel;  // not in the mask: never reaches the handler

        sim().type(keyDown(1));
        sim().type(keyDown(2));
        sim().type(scroll);
        sim().waitUntilIdle();

        EXPECT_EQ(seen, (std::vector<std::uint16_t>{1, 2}));
        EXPECT_EQ(tap.eventCount(), 2);
        std::vector<Event> expected;
        if (options == TapOptions::listenOnly) expected.push_back(keyDown(1));
        expected.push_back(keyDown(2));
        expected.push_back(scroll);
        EXPECT_EQ(sim().delivered(), expected);
    }
}

TEST_F(EventTapTest, TheLatestDeclarationHoldsAcrossARestart) {
    EventTap tap("hotkeys", hotkeyMask, TapOptions::defaultTap, [](EventType, Event&) { return false; });
    ASSERT_TRUE(tap.start().has_value());
    const auto deliveredOf = [this](std::uint16_t code) {
        sim().clearDelivered();
        sim().type(keyDown(code));
        sim().waitUntilIdle();
        return sim().delivered().size();
    };
    EXPECT_EQ(deliveredOf(5), 1u) << "nothing declared: the refusal is ignored";

    tap.setSwallowable({.keyDowns = {{.keyCode = 5}}});
    EXPECT_EQ(sim().taps().front().swallowable().keyDowns.size(), 1u);
    EXPECT_EQ(deliveredOf(5), 0u);

    tap.stop();
    tap.setSwallowable({.keyDowns = {{.keyCode = 6}}});
    ASSERT_TRUE(tap.start().has_value());
    EXPECT_EQ(deliveredOf(5), 1u);
    EXPECT_EQ(deliveredOf(6), 0u);
}

TEST_F(EventTapTest, DisabledNotificationsAreCountedNeverDeliveredAndTheTapComesBackOn) {
    struct Case {
        SimEventSystem::DisabledBy reason;
        std::string line;
        LogLevel level;
    };
    const Case cases[] = {
        {SimEventSystem::DisabledBy::timeout, "Event tap 'hotkeys' disabled by timeout; re-enabling", LogLevel::error},
        {SimEventSystem::DisabledBy::userInput, "Event tap 'hotkeys' disabled by user input; re-enabling",
         LogLevel::notice},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        capturedLog.clear();
        sim().clearDelivered();
        int handled = 0;
        EventTap tap("hotkeys", hotkeyMask, TapOptions::defaultTap, [&](EventType, Event&) {
            ++handled;
            return true;
        });
        ASSERT_TRUE(tap.start().has_value());
        auto port = sim().taps().front();

        sim().disableTap(port, c.reason);
        sim().waitUntilIdle();

        EXPECT_EQ(handled, 0);
        EXPECT_EQ(tap.eventCount(), 1);
        EXPECT_TRUE(port.isEnabled());
        EXPECT_TRUE(sim().delivered().empty());
        EXPECT_EQ(lines(c.line, c.level), 1);
        EXPECT_EQ(lines("Watchdog: tap 'hotkeys' enabled=false events=1", LogLevel::info), 1);
        EXPECT_EQ(lines("Event tap 'hotkeys' found disabled; re-enabling", LogLevel::error), 1);

        sim().type(keyDown(4));
        sim().waitUntilIdle();
        EXPECT_EQ(handled, 1);
        EXPECT_EQ(tap.eventCount(), 2);
    }
}

TEST_F(EventTapTest, WatchdogReEnablesASilentlyDisabledTapAndSaysNothingOfAnEnabledOne) {
    EventTap tap("mouse-gestures", 152, TapOptions::defaultTap, [](EventType, Event&) { return true; });
    ASSERT_TRUE(tap.start().has_value());
    auto port = sim().taps().front();
    Event rightDown;
    rightDown.type = EventTypes::rightMouseDown;
    sim().type(rightDown);
    sim().type(rightDown);
    sim().waitUntilIdle();

    sim().disableSilently(port);
    main.advance(4900ms);
    sim().waitForTapThread(port);
    EXPECT_FALSE(port.isEnabled());
    EXPECT_EQ(lines("Watchdog: tap 'mouse-gestures' enabled=false events=2"), 0);

    main.advance(100ms);
    sim().waitForTapThread(port);
    EXPECT_TRUE(port.isEnabled());
    EXPECT_EQ(lines("Watchdog: tap 'mouse-gestures' enabled=false events=2", LogLevel::info), 1);
    EXPECT_EQ(lines("Event tap 'mouse-gestures' found disabled; re-enabling", LogLevel::error), 1);

    // A tap found on is the usual answer: a minute of looks writes nothing.
    const auto linesBefore = capturedLog.records().size();
    main.advance(60s);
    sim().waitForTapThread(port);
    EXPECT_TRUE(port.isEnabled());
    EXPECT_EQ(capturedLog.records().size(), linesBefore);
}

// Where the system tells every switch-off, as the desktops' backends do (a tap there stops only
// with its connection, and is told), no timer is kept for the tap: at rest nothing wakes for it.
TEST_F(EventTapTest, ATapTheSystemAlwaysTellsOfKeepsNoWatchdogAndComesBackOnWhenTold) {
    sim().setMaySwitchOffSilently(false);
    EventTap tap("hotkeys", hotkeyMask, TapOptions::defaultTap, [](EventType, Event&) { return true; });
    ASSERT_TRUE(tap.start().has_value());
    auto port = sim().taps().front();
    EXPECT_EQ(main.clock().pendingCount(), 0u);

    const auto linesBefore = capturedLog.records().size();
    main.advance(60s);
    sim().waitForTapThread(port);
    EXPECT_EQ(capturedLog.records().size(), linesBefore);

    sim().disableTap(port, SimEventSystem::DisabledBy::timeout);
    sim().waitUntilIdle();
    EXPECT_TRUE(port.isEnabled());
    EXPECT_EQ(lines("Event tap 'hotkeys' disabled by timeout; re-enabling", LogLevel::error), 1);
    EXPECT_EQ(main.clock().pendingCount(), 0u);
}

// A lost connection is told to every tap, whether or not a watchdog looks too; the tap cannot be
// switched back on, and the log says so once, however often it is looked at afterwards.
TEST_F(EventTapTest, ALostConnectionIsNoticedAndSaidOnce) {
    for (const bool silently : {false, true}) {
        SCOPED_TRACE(silently ? "the system may switch taps off silently" : "the system tells every switch-off");
        capturedLog.clear();
        auto events = std::make_shared<SimEventSystem>();
        events->setMaySwitchOffSilently(silently);
        installEvents(events);
        EventTap tap("hotkeys", hotkeyMask, TapOptions::defaultTap, [](EventType, Event&) { return true; });
        ASSERT_TRUE(tap.start().has_value());
        auto port = events->taps().front();

        events->loseConnection();
        events->waitUntilIdle();
        main.advance(60s);
        events->waitForTapThread(port);

        EXPECT_FALSE(port.isEnabled());
        EXPECT_EQ(lines("Event tap 'hotkeys' disabled by user input; re-enabling", LogLevel::notice), 1);
        EXPECT_EQ(lines("Event tap 'hotkeys' found disabled; re-enabling", LogLevel::error), 1);
        EXPECT_EQ(lines("Event tap 'hotkeys' could not be switched back on: the system can no longer run it",
                        LogLevel::error),
                  1);
        tap.stop();
        installEvents(sim_);
    }
}

TEST_F(EventTapTest, RestartKeepsTheRunningTotalAndStopEndsTheWatchdog) {
    EventTap tap("hotkeys", hotkeyMask, TapOptions::defaultTap, [](EventType, Event&) { return true; });
    ASSERT_TRUE(tap.start().has_value());
    sim().type(keyDown(1));
    sim().type(keyDown(2));
    sim().waitUntilIdle();
    tap.stop();
    EXPECT_EQ(main.clock().pendingCount(), 0u);

    ASSERT_TRUE(tap.start().has_value());
    auto port = sim().taps().front();
    sim().type(keyDown(3));
    sim().waitUntilIdle();
    sim().disableSilently(port);
    main.advance(5s);
    sim().waitForTapThread(port);

    EXPECT_EQ(tap.eventCount(), 3);
    EXPECT_EQ(lines("Watchdog: tap 'hotkeys' enabled=false events=3"), 1);
    EXPECT_TRUE(port.isEnabled());
}

TEST_F(EventTapTest, ATapDroppedWhileRunningStopsAndLeavesTheStream) {
    const int before = tapThreadCount();
    {
        EventTap tap("selection-watcher", hotkeyMask, TapOptions::listenOnly, [](EventType, Event&) { return true; });
        ASSERT_TRUE(tap.start().has_value());
    }
    EXPECT_EQ(tapThreadCount(), before);
    EXPECT_EQ(sim().tapCount(), 0u);
    EXPECT_EQ(lines("Event tap 'selection-watcher' stopped"), 1);
}

}  // namespace
