#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "PlatformKit/dispatch/MainQueue.h"

using namespace std::chrono_literals;
using namespace pellory::platform;

namespace {

class CountingDriver final : public MainQueueDriver {
public:
    void wake() override { ++wakes; }
    std::atomic<int> wakes{0};
};

}  // namespace

TEST(DispatchMainQueue, RunsTasksInOrderIncludingTasksQueuedByTasks) {
    ManualMainLoop loop;
    std::vector<int> ran;
    mainQueue().async([&] {
        ran.push_back(1);
        mainQueue().async([&] { ran.push_back(3); });
    });
    mainQueue().async([&] { ran.push_back(2); });

    EXPECT_EQ(loop.runUntilIdle(), 3u);
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(mainQueue().hasPendingTasks());
}

TEST(DispatchMainQueue, DrainLeavesTasksQueuedDuringItForTheNextDrain) {
    ManualMainLoop loop;
    std::vector<std::string> ran;
    mainQueue().async([&] {
        ran.push_back("first");
        mainQueue().async([&] { ran.push_back("queued during drain"); });
    });
    mainQueue().async([&] { ran.push_back("second"); });

    EXPECT_EQ(mainQueue().drain(), 2u);
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));
    EXPECT_TRUE(mainQueue().hasPendingTasks());
    EXPECT_EQ(mainQueue().drain(), 1u);
    EXPECT_EQ(ran.back(), "queued during drain");
}

TEST(DispatchMainQueue, NestedDrainKeepsOrder) {
    ManualMainLoop loop;
    std::vector<int> ran;
    mainQueue().async([&] {
        ran.push_back(1);
        mainQueue().drain();  // as a modal loop inside a task would
    });
    mainQueue().async([&] { ran.push_back(2); });
    mainQueue().async([&] { ran.push_back(3); });

    loop.runUntilIdle();
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

TEST(DispatchMainQueue, TasksFromOtherThreadsArriveAndWakeTheDriver) {
    ManualMainLoop loop;
    auto driver = std::make_shared<CountingDriver>();
    mainQueue().setDriver(driver);
    std::atomic<bool> onMainInWorker{true};
    std::vector<int> ran;
    std::vector<std::thread> producers;
    for (int i = 0; i < 4; ++i)
        producers.emplace_back([&, i] {
            onMainInWorker = mainQueue().isMainThread();
            mainQueue().async([&, i] {
                EXPECT_TRUE(mainQueue().isMainThread());
                ran.push_back(i);
            });
        });
    for (auto& producer : producers) producer.join();
    mainQueue().setDriver(nullptr);

    EXPECT_FALSE(onMainInWorker);
    EXPECT_TRUE(mainQueue().isMainThread());
    EXPECT_EQ(driver->wakes, 4);
    EXPECT_EQ(loop.runUntilIdle(), 4u);
    std::sort(ran.begin(), ran.end());
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3}));
}

TEST(DispatchMainQueue, SettingADriverWakesItForTasksAlreadyWaiting) {
    ManualMainLoop loop;
    mainQueue().async([] {});
    auto driver = std::make_shared<CountingDriver>();
    mainQueue().setDriver(driver);
    mainQueue().setDriver(nullptr);
    EXPECT_EQ(driver->wakes, 1);
}

TEST(DispatchMainQueue, AsyncAfterRunsWhenTheClockReachesItsDelay) {
    ManualMainLoop loop;
    std::vector<std::string> ran;
    mainQueue().asyncAfter(2s, [&] { ran.push_back("two"); });
    mainQueue().asyncAfter(1s, [&] { ran.push_back("one"); });
    auto cancelled = mainQueue().asyncAfter(1s, [&] { ran.push_back("cancelled"); });
    cancelled->cancel();

    loop.advance(1500ms);
    EXPECT_EQ(ran, (std::vector<std::string>{"one"}));
    loop.advance(500ms);
    EXPECT_EQ(ran, (std::vector<std::string>{"one", "two"}));
    EXPECT_TRUE(cancelled->isCancelled());
}

TEST(DispatchMainQueue, CancellingAfterTheTimerFiredStillStopsATaskThatHasNotRun) {
    ManualMainLoop loop;
    bool ran = false;
    auto task = mainQueue().asyncAfter(1s, [&] { ran = true; });
    loop.clock().advance(1s);  // the timer fired and queued the task; the queue has not run
    ASSERT_TRUE(mainQueue().hasPendingTasks());
    task->cancel();
    loop.runUntilIdle();
    EXPECT_FALSE(ran);
}

TEST(DispatchMainQueue, AdvanceRunsEachTimersTasksBeforeLaterTimersFire) {
    ManualMainLoop loop;
    std::vector<std::string> events;
    mainQueue().asyncAfter(1s, [&] {
        events.push_back("task at 1s");
        mainQueue().asyncAfter(1s, [&] { events.push_back("task at 2s"); });
    });
    loop.clock().schedule(1500ms, [&] { events.push_back("timer at 1.5s"); });
    loop.clock().schedule(2500ms, [&] { events.push_back("timer at 2.5s"); });

    loop.advance(3s);

    EXPECT_EQ(events, (std::vector<std::string>{"task at 1s", "timer at 1.5s", "task at 2s", "timer at 2.5s"}));
    EXPECT_EQ(loop.clock().uptime(), 3s);
}

TEST(DispatchMainQueue, RunUntilIdleRunsTasksWhoseDelayHasAlreadyPassed) {
    ManualMainLoop loop;
    bool ran = false;
    mainQueue().asyncAfter(0s, [&] { ran = true; });
    loop.runUntilIdle();
    EXPECT_TRUE(ran);
    EXPECT_EQ(loop.clock().uptime(), 0s);
}

TEST(DispatchMainQueue, ManualMainLoopDropsTasksLeftByEarlierTests) {
    bool ran = false;
    {
        ManualMainLoop earlier;
        mainQueue().async([&] { ran = true; });
    }
    mainQueue().async([&] { ran = true; });
    ManualMainLoop loop;
    EXPECT_EQ(loop.runUntilIdle(), 0u);
    EXPECT_FALSE(ran);
}

TEST(DispatchMainQueue, ManualMainLoopInstallsItsClockAndRestoresThePrevious) {
    const auto previous = pellory::platform::clock();
    {
        ManualMainLoop loop;
        EXPECT_EQ(pellory::platform::clock(), loop.sharedClock());
    }
    EXPECT_EQ(pellory::platform::clock(), previous);
}
