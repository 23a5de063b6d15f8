// The logind backend against the fake logind on a private bus of the test's own.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/dispatch/WorkQueue.h"
#include "PlatformKit/log/Log.h"
#include "PlatformKit/testing/CapturingLogSink.h"
#include "PlatformKit/testing/HeldLibraryLoad.h"
#include "PlatformKit/testing/TemporaryHome.h"
#include "PlatformKitLinux/session/LogindSessionEvents.h"
#include "PlatformKitLinux/tests/FakeLogind.h"

namespace pellory::platform {
namespace {

using testing::FakeLogind;
using testing::isClosed;
using testing::PrivateBus;
using testing::timeLimit;

// Wakes the test when the main queue has work.
class EventFdDriver final : public MainQueueDriver {
public:
    EventFdDriver() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~EventFdDriver() override { ::close(fd_); }
    void wake() override {
        const std::uint64_t one = 1;
        const auto written = ::write(fd_, &one, sizeof one);
        static_cast<void>(written);
    }
    int fd() const { return fd_; }
    void drain() {
        std::uint64_t count = 0;
        const auto got = ::read(fd_, &count, sizeof count);
        static_cast<void>(got);
    }

private:
    int fd_;
};

// Captures log lines and wakes the test on each one.
class NotifyingLogSink final : public LogSink {
public:
    void write(const LogRecord& record) override {
        captured.write(record);
        wakeUp.wake();
    }
    testing::CapturingLogSink captured;
    EventFdDriver wakeUp;
};

class LogindSessionEventsTest : public ::testing::Test {
protected:
    void SetUp() override {
        previousSink_ = logSink();
        previousLevel_ = minimumLogLevel();
        installLogSink(log_);
        setMinimumLogLevel(LogLevel::debug);
        mainQueue().setDriver(driver_);
    }

    void TearDown() override {
        mainQueue().setDriver(nullptr);
        installLogSink(previousSink_);
        setMinimumLogLevel(previousLevel_);
    }

    // Starts the private bus and the fake logind on it; false (and the test skips) without
    // dbus-daemon.
    bool startBus(bool withLogind = true) {
        bus_ = PrivateBus::start();
        if (!bus_) return false;
        if (withLogind) {
            logind_ = std::make_unique<FakeLogind>(bus_->address());
            EXPECT_TRUE(logind_->ready());
        }
        return true;
    }

    // Runs the fake logind and the main queue until `done` holds; false when the time ran out.
    // `watched` descriptors wake the wait when they hang up.
    bool runUntil(const std::function<bool()>& done, std::vector<int> watched = {}) {
        const auto deadline = std::chrono::steady_clock::now() + timeLimit;
        for (;;) {
            if (logind_) logind_->process();
            driver_->drain();
            log_->wakeUp.drain();
            loop_.runUntilIdle();
            if (logind_) logind_->process();
            if (done()) return true;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            std::vector<pollfd> polled{{driver_->fd(), POLLIN, 0}, {log_->wakeUp.fd(), POLLIN, 0}};
            if (logind_) polled.push_back(logind_->pollEntry());
            for (int fd : watched) polled.push_back({fd, 0, 0});
            ::poll(polled.data(), polled.size(), static_cast<int>(left.count()));
        }
    }

    std::size_t sessionLines(LogLevel level) const {
        std::size_t count = 0;
        for (const auto& record : log_->captured.records())
            if (record.category == "session" && record.level == level) ++count;
        return count;
    }
    std::size_t sessionErrors() const { return sessionLines(LogLevel::error); }
    // A machine without a system bus or logind is a state, said once as a notice.
    std::size_t sessionNotices() const { return sessionLines(LogLevel::notice); }

    ManualMainLoop loop_;
    std::shared_ptr<EventFdDriver> driver_ = std::make_shared<EventFdDriver>();
    std::shared_ptr<NotifyingLogSink> log_ = std::make_shared<NotifyingLogSink>();
    std::shared_ptr<LogSink> previousSink_;
    LogLevel previousLevel_ = LogLevel::info;
    std::unique_ptr<PrivateBus> bus_;
    std::unique_ptr<FakeLogind> logind_;
};

TEST_F(LogindSessionEventsTest, HoldsADelayLockUntilTheObserversRanAndTakesItAgainAfterWake) {
    if (!startBus()) GTEST_SKIP() << testing::PrivateBus::unavailable;
    auto& logind = *logind_;
    LogindSessionEvents events(bus_->address());

    struct Seen {
        std::string what;
        bool onMainThread;
        bool lockStillHeld;
    };
    std::vector<Seen> seen;
    auto note = [&](std::string what, std::size_t lock) {
        const bool held = lock < logind.inhibitions.size() && !isClosed(logind.inhibitions[lock].readEnd);
        seen.push_back({std::move(what), mainQueue().isMainThread(), held});
    };
    ScopedConnection sleep = events.observeWillSleep([&] { note("willSleep", 0); });
    ScopedConnection wake = events.observeDidWake([&] { note("didWake", 1); });
    ScopedConnection powerOff = events.observeWillPowerOff([&] { note("willPowerOff", 1); });

    ASSERT_TRUE(runUntil([&] { return logind.inhibitions.size() == 1; }));
    EXPECT_EQ(logind.inhibitions[0].what, "sleep:shutdown");
    EXPECT_EQ(logind.inhibitions[0].who, "Pellory");
    EXPECT_EQ(logind.inhibitions[0].why, "Saving the note before the machine sleeps or powers off");
    EXPECT_EQ(logind.inhibitions[0].mode, "delay");

    logind.emit("PrepareForSleep", true);
    ASSERT_TRUE(runUntil([&] { return !seen.empty() && isClosed(logind.inhibitions[0].readEnd); },
                         {logind.inhibitions[0].readEnd}));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].what, "willSleep");
    EXPECT_TRUE(seen[0].onMainThread);
    EXPECT_TRUE(seen[0].lockStillHeld);

    logind.emit("PrepareForSleep", false);
    ASSERT_TRUE(runUntil([&] { return seen.size() == 2 && logind.inhibitions.size() == 2; }));
    EXPECT_EQ(seen[1].what, "didWake");
    EXPECT_TRUE(seen[1].onMainThread);
    EXPECT_EQ(logind.inhibitions[1].mode, "delay");
    EXPECT_FALSE(isClosed(logind.inhibitions[1].readEnd));

    logind.emit("PrepareForShutdown", true);
    ASSERT_TRUE(runUntil([&] { return seen.size() == 3 && isClosed(logind.inhibitions[1].readEnd); },
                         {logind.inhibitions[1].readEnd}));
    EXPECT_EQ(seen[2].what, "willPowerOff");
    EXPECT_TRUE(seen[2].onMainThread);
    EXPECT_TRUE(seen[2].lockStillHeld);

    // Called off: no event, the lock comes back.
    logind.emit("PrepareForShutdown", false);
    ASSERT_TRUE(runUntil([&] { return logind.inhibitions.size() == 3; }));
    EXPECT_EQ(seen.size(), 3u);
    for (const auto& inhibition : logind.inhibitions) EXPECT_EQ(inhibition.mode, "delay");
    EXPECT_EQ(sessionErrors(), 0u);
}

TEST_F(LogindSessionEventsTest, TheLockGoesBackWithTheLastObserverAndWithTheBackend) {
    if (!startBus()) GTEST_SKIP() << testing::PrivateBus::unavailable;
    auto& logind = *logind_;
    auto events = std::make_unique<LogindSessionEvents>(bus_->address());

    Connection powerOff = events->observeWillPowerOff([] {});
    ASSERT_TRUE(runUntil([&] { return logind.inhibitions.size() == 1; }));
    powerOff.disconnect();
    ASSERT_TRUE(runUntil([&] { return isClosed(logind.inhibitions[0].readEnd); }, {logind.inhibitions[0].readEnd}));

    ScopedConnection sleep = events->observeWillSleep([] {});
    ASSERT_TRUE(runUntil([&] { return logind.inhibitions.size() == 2; }));
    events.reset();
    // The bus daemon drops its own copy of the descriptor in its own time.
    EXPECT_TRUE(runUntil([&] { return isClosed(logind.inhibitions[1].readEnd); }, {logind.inhibitions[1].readEnd}));
}

// The first observer comes on the main thread at launch, which must not wait for the loader's
// lock that a worker loading a library holds: the bus thread is started by the starter thread.
TEST_F(LogindSessionEventsTest, TheFirstObserverOnTheMainThreadDoesNotWaitForALibraryLoad) {
    if (!startBus()) GTEST_SKIP() << testing::PrivateBus::unavailable;
    {
        // The program's first worker, long before any such load, brings the starter thread.
        WorkQueue first("com.veskor.pellory.test.first");
        first.async([] {});
        first.waitUntilIdle();
    }
    auto events = std::make_unique<LogindSessionEvents>(bus_->address());
    Connection sleep;
    {
        testing::HeldLibraryLoad held(PELLORY_HELD_LOAD);
        ASSERT_TRUE(held.holding());
        sleep = events->observeWillSleep([] {});
        EXPECT_FALSE(held.waited()) << "the main thread waited for the load";
    }
    EXPECT_TRUE(runUntil([&] { return logind_->inhibitions.size() == 1; }));
}

TEST_F(LogindSessionEventsTest, AnotherProgramNamesItselfAndItsReasonInTheLock) {
    if (!startBus()) GTEST_SKIP() << testing::PrivateBus::unavailable;
    auto& logind = *logind_;
    LogindSessionEvents events(bus_->address(), {"Pellory fan helper", "Handing the fans back"});
    ScopedConnection sleep = events.observeWillSleep([] {});
    ASSERT_TRUE(runUntil([&] { return logind.inhibitions.size() == 1; }));
    EXPECT_EQ(logind.inhibitions[0].who, "Pellory fan helper");
    EXPECT_EQ(logind.inhibitions[0].why, "Handing the fans back");
    EXPECT_EQ(logind.inhibitions[0].mode, "delay");
}

TEST_F(LogindSessionEventsTest, ARefusedLockIsLoggedAndTheObserversStillRun) {
    if (!startBus()) GTEST_SKIP() << testing::PrivateBus::unavailable;
    auto& logind = *logind_;
    logind.refusal = "org.freedesktop.DBus.Error.AccessDenied";
    LogindSessionEvents events(bus_->address());
    int sleeps = 0;
    ScopedConnection sleep = events.observeWillSleep([&] { ++sleeps; });

    ASSERT_TRUE(runUntil([&] { return sessionErrors() == 1; }));
    EXPECT_TRUE(log_->captured.contains("session", "logind refused to delay sleep and power-off (Not allowed.)"));
    logind.emit("PrepareForSleep", true);
    ASSERT_TRUE(runUntil([&] { return sleeps == 1; }));
    EXPECT_TRUE(logind.inhibitions.empty());
}

TEST_F(LogindSessionEventsTest, ABusWithoutLogindIsLoggedOnceAndNoLockIsAskedFor) {
    if (!startBus(false)) GTEST_SKIP() << testing::PrivateBus::unavailable;
    auto events = std::make_unique<LogindSessionEvents>(bus_->address());
    ScopedConnection sleep = events->observeWillSleep([] {});
    ScopedConnection powerOff = events->observeWillPowerOff([] {});
    ASSERT_TRUE(runUntil([&] { return sessionNotices() == 1; }));
    EXPECT_TRUE(log_->captured.contains("session", "logind is not running on the system bus"));
    ScopedConnection more = events->observeWillSleep([] {});
    events.reset();  // joins the bus thread, so anything it would still log is logged by now
    EXPECT_EQ(sessionNotices(), 1u);
    EXPECT_EQ(sessionErrors(), 0u);
}

TEST_F(LogindSessionEventsTest, AnUnreachableBusIsLoggedOnceAndNothingIsReported) {
    testing::TemporaryHome home;
    auto events = std::make_unique<LogindSessionEvents>("unix:path=" + (home.path() / "no-bus").string());
    int calls = 0;
    ScopedConnection sleep = events->observeWillSleep([&] { ++calls; });
    ScopedConnection wake = events->observeDidWake([&] { ++calls; });
    ScopedConnection powerOff = events->observeWillPowerOff([&] { ++calls; });
    events.reset();
    loop_.runUntilIdle();
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(sessionNotices(), 1u);
    EXPECT_EQ(sessionErrors(), 0u);
    EXPECT_TRUE(log_->captured.contains("session", "The system bus could not be reached"));
}

}  // namespace
}  // namespace pellory::platform
