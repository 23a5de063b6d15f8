#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "PlatformKit/dispatch/Clock.h"

using namespace std::chrono_literals;
using namespace pellory::platform;

TEST(DispatchClock, SecondsConvertsToDuration) {
    const struct {
        double value;
        Duration expected;
    } cases[] = {
        {0, 0ns},
        {1.5, 1500ms},
        {-2, -2s},
        {1e-9, 1ns},
        {0.1, 100ms},
        {std::nan(""), 0ns},
        {1e300, Duration::max()},
        {-std::numeric_limits<double>::infinity(), Duration::min()},
    };
    for (const auto& c : cases) EXPECT_EQ(seconds(c.value), c.expected) << c.value;
}

TEST(DispatchClock, InstalledClockIsReplaceable) {
    const auto previous = pellory::platform::clock();
    ASSERT_NE(previous, nullptr);
    EXPECT_EQ(pellory::platform::clock(), previous);
    auto manual = std::make_shared<ManualClock>();
    installClock(manual);
    EXPECT_EQ(pellory::platform::clock(), manual);
    installClock(previous);
    EXPECT_EQ(pellory::platform::clock(), previous);
}

TEST(DispatchManualClock, FiresInDeadlineOrderTiesInScheduleOrderAtTheirDeadline) {
    ManualClock clock;
    const auto start = clock.now();
    std::vector<std::pair<std::string, Uptime>> fired;
    auto record = [&](std::string name) { return [&, name] { fired.emplace_back(name, clock.uptime()); }; };
    clock.schedule(3s, record("c"));
    clock.schedule(1s, record("a"));
    clock.schedule(1s, record("b"));
    clock.schedule(2s, record("cancelled"))->cancel();
    clock.schedule(5s, record("late"));
    EXPECT_EQ(clock.pendingCount(), 4u);

    clock.advance(4s);

    const std::vector<std::pair<std::string, Uptime>> expected{{"a", 1s}, {"b", 1s}, {"c", 3s}};
    EXPECT_EQ(fired, expected);
    EXPECT_EQ(clock.uptime(), 4s);
    EXPECT_EQ(clock.now(), start + 4s);
    EXPECT_EQ(clock.pendingCount(), 1u);
}

TEST(DispatchManualClock, CallbacksScheduledWhileAdvancingFireWhenDueInTheWindow) {
    ManualClock clock;
    std::vector<std::string> fired;
    clock.schedule(1s, [&] {
        fired.push_back("first");
        // The clock's lock is free here: these calls would deadlock otherwise.
        clock.schedule(clock.uptime(), [&] { fired.push_back("same instant"); });
        clock.schedule(clock.uptime() + 1s, [&] { fired.push_back("inside"); });
        clock.schedule(clock.uptime() + 5s, [&] { fired.push_back("outside"); });
    });
    clock.schedule(1500ms, [&] { fired.push_back("between"); });

    clock.advance(3s);

    EXPECT_EQ(fired, (std::vector<std::string>{"first", "same instant", "between", "inside"}));
    EXPECT_EQ(clock.pendingCount(), 1u);
    clock.advance(3s);
    EXPECT_EQ(fired.back(), "outside");
}

TEST(DispatchManualClock, CancelBeforeFiringStopsItAndAfterFiringDoesNothing) {
    ManualClock clock;
    int laterFired = 0;
    std::shared_ptr<Cancellable> later = clock.schedule(2s, [&] { ++laterFired; });
    auto early = clock.schedule(1s, [&] { later->cancel(); });

    clock.advance(5s);

    EXPECT_EQ(laterFired, 0);
    EXPECT_TRUE(later->isCancelled());
    early->cancel();
    EXPECT_FALSE(early->isCancelled());
    EXPECT_EQ(clock.pendingCount(), 0u);
}

TEST(DispatchManualClock, SetNowMovesOnlyWallTime) {
    ManualClock clock;
    int fired = 0;
    clock.schedule(1s, [&] { ++fired; });
    const auto wall = WallTime{} + std::chrono::hours(24 * 365 * 60);
    clock.setNow(wall);
    EXPECT_EQ(clock.now(), wall);
    EXPECT_EQ(clock.uptime(), 0s);
    EXPECT_EQ(fired, 0);
}

TEST(DispatchSystemClock, FiresDueCallbackOnItsTimerThread) {
    SystemClock clock;
    std::promise<std::thread::id> firedOn;
    clock.schedule(clock.uptime(), [&] { firedOn.set_value(std::this_thread::get_id()); });
    EXPECT_NE(firedOn.get_future().get(), std::this_thread::get_id());
}

TEST(DispatchSystemClock, CancelledAndPendingTimersDoNotHoldUpDestruction) {
    int fired = 0;
    {
        SystemClock clock;
        auto cancelled = clock.schedule(clock.uptime() + 1h, [&] { ++fired; });
        cancelled->cancel();
        EXPECT_TRUE(cancelled->isCancelled());
        clock.schedule(clock.uptime() + 1h, [&] { ++fired; });
        clock.schedule(Uptime::max(), [&] { ++fired; });
    }
    EXPECT_EQ(fired, 0);
}

// Without a file descriptor to spare the clock still fires, and an earlier deadline scheduled
// behind a far one is not left waiting behind it.
TEST(DispatchSystemClock, AnEarlierDeadlineFiresFirstWithOrWithoutADescriptorToSpare) {
    for (const bool descriptorsLeft : {true, false}) {
        SCOPED_TRACE(descriptorsLeft ? "with a timerfd" : "out of file descriptors");
        std::vector<int> filler;
        rlimit before{};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
        if (!descriptorsLeft) {
            rlimit low = before;
            low.rlim_cur = std::min<rlim_t>(before.rlim_cur, 4096);
            ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
            for (int fd; (fd = ::dup(STDERR_FILENO)) >= 0;) filler.push_back(fd);
        }
        auto clock = std::make_unique<SystemClock>();
        std::promise<void> far;
        std::promise<void> near;
        clock->schedule(clock->uptime() + 1h, [&] { far.set_value(); });
        clock->schedule(clock->uptime() + 1ms, [&] { near.set_value(); });
        for (const int fd : filler) ::close(fd);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
        near.get_future().get();
        EXPECT_EQ(far.get_future().wait_for(0s), std::future_status::timeout);
        clock.reset();
    }
}
