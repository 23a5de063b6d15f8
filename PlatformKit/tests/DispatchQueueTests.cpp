#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <latch>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "PlatformKit/dispatch/GlobalQueue.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/dispatch/SerialQueue.h"
#include "PlatformKit/dispatch/WorkQueue.h"
#include "PlatformKit/testing/HeldLibraryLoad.h"

using namespace std::chrono_literals;
using namespace pellory::platform;
using pellory::platform::testing::HeldLibraryLoad;

namespace {

std::string kernelThreadName() {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

// The calling thread's time slice as the kernel reports it; nothing where it reports none (before
// Linux 6.12 a thread has no slice of its own).
std::optional<std::uint64_t> kernelSlice() {
    struct {
        std::uint32_t size, policy;
        std::uint64_t flags;
        std::int32_t nice;
        std::uint32_t priority;
        std::uint64_t runtime, deadline, period;
    } attributes{};
    if (syscall(SYS_sched_getattr, 0, &attributes, sizeof attributes, 0U) != 0 || attributes.runtime == 0)
        return std::nullopt;
    return attributes.runtime;
}

}  // namespace

TEST(DispatchSerialQueue, KeepsEachProducersOrderAndRunsOneTaskAtATime) {
    SerialQueue queue("test.serial");
    constexpr int producers = 4;
    constexpr int perProducer = 500;
    std::map<int, std::vector<int>> received;  // touched only on the queue
    int running = 0;
    bool overlapped = false;
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p)
        threads.emplace_back([&, p] {
            for (int i = 0; i < perProducer; ++i)
                queue.async([&, p, i] {
                    overlapped |= ++running > 1;
                    received[p].push_back(i);
                    --running;
                });
        });
    for (auto& thread : threads) thread.join();
    queue.sync([] {});

    EXPECT_FALSE(overlapped);
    ASSERT_EQ(received.size(), static_cast<std::size_t>(producers));
    for (const auto& [producer, values] : received) {
        ASSERT_EQ(values.size(), static_cast<std::size_t>(perProducer)) << producer;
        EXPECT_TRUE(std::is_sorted(values.begin(), values.end())) << producer;
    }
}

TEST(DispatchSerialQueue, SyncRunsOnTheQueueAfterWhatIsQueuedAndWaits) {
    SerialQueue queue("test.serial");
    std::vector<std::string> ran;
    queue.async([&] { ran.push_back("async"); });
    bool wasCurrent = false;
    queue.sync([&] {
        wasCurrent = queue.isCurrent();
        ran.push_back("sync");
    });
    EXPECT_EQ(ran, (std::vector<std::string>{"async", "sync"}));
    EXPECT_TRUE(wasCurrent);
    EXPECT_FALSE(queue.isCurrent());
    EXPECT_EQ(queue.label(), "test.serial");
}

TEST(DispatchSerialQueue, ThreadGetsTheLabelCutTo15BytesForTheKernel) {
    const struct {
        std::string label;
        std::string kernelName;
    } cases[] = {
        {"short", "short"},
        {"exactly.15.byte", "exactly.15.byte"},
        {"com.veskor.pellory.clipboard", "com.veskor.pell"},
        {"fourteen.bytes\xC3\xA9.tail", "fourteen.bytes"},  // never half a UTF-8 character
    };
    for (const auto& c : cases) {
        SerialQueue queue(c.label);
        std::string kernelName, label;
        queue.sync([&] {
            kernelName = kernelThreadName();
            label = currentThreadLabel();
        });
        EXPECT_EQ(kernelName, c.kernelName);
        EXPECT_EQ(label, c.label);
    }
}

TEST(DispatchSerialQueue, BackgroundQueueRunsAtALowerPriority) {
    SerialQueue queue("test.background", Qos::background);
    int nice = 0;
    queue.sync([&] { nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())); });
    EXPECT_GE(nice, 10);
}

TEST(DispatchSerialQueue, InteractiveQueueAsksForAShortSliceAndOthersKeepTheKernels) {
    std::optional<std::uint64_t> interactive, utility;
    SerialQueue queue("test.interactive", Qos::userInteractive);
    queue.sync([&] {
        interactive = kernelSlice();
        // Made from the interactive thread, whose slice a new thread may inherit.
        SerialQueue other("test.utility", Qos::utility);
        other.sync([&] { utility = kernelSlice(); });
    });
    if (!interactive) GTEST_SKIP() << "This kernel gives threads no time slice of their own.";
    EXPECT_EQ(*interactive, 1'000'000u);
    EXPECT_NE(utility, interactive);
}

TEST(DispatchSerialQueue, AsyncAfterFollowsTheInstalledClock) {
    ManualMainLoop loop;
    SerialQueue queue("test.serial");
    std::vector<std::string> ran;
    queue.asyncAfter(2s, [&] { ran.push_back("two"); });
    queue.asyncAfter(1s, [&] { ran.push_back("one"); });
    queue.asyncAfter(1s, [&] { ran.push_back("cancelled"); })->cancel();

    loop.advance(1s);
    queue.sync([] {});
    EXPECT_EQ(ran, (std::vector<std::string>{"one"}));
    loop.advance(1s);
    queue.sync([] {});
    EXPECT_EQ(ran, (std::vector<std::string>{"one", "two"}));
}

TEST(DispatchSerialQueue, DestructionRunsWhatIsQueued) {
    int ran = 0;
    {
        SerialQueue queue("test.serial");
        std::latch release(1);
        queue.async([&] { release.wait(); });
        for (int i = 0; i < 100; ++i) queue.async([&] { ++ran; });
        release.count_down();
    }
    EXPECT_EQ(ran, 100);
}

// A queue holds a thread only while it has work: with no linger its worker leaves as soon as
// the queue is empty, and the next task finds a new one, still in order, one at a time.
TEST(DispatchSerialQueue, WorkerComesWithWorkAndLeavesWithoutIt) {
    const auto threadsNow = [] {
        std::size_t count = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
        return count;
    };
    const std::size_t before = threadsNow();
    std::vector<int> ran;
    std::vector<std::thread::id> workers;
    {
        SerialQueue queue("test.linger", Qos::defaultQos, 0s);
        // An earlier test's worker may still be on its way out, never a new one on its way in.
        EXPECT_LE(threadsNow(), before);  // nothing queued yet, no thread
        for (int burst = 0; burst < 50; ++burst) {
            for (int i = 0; i < 3; ++i)
                queue.async([&, burst, i] {
                    ran.push_back(burst * 3 + i);
                    workers.push_back(std::this_thread::get_id());
                });
            bool current = false;
            queue.sync([&] { current = queue.isCurrent(); });
            EXPECT_TRUE(current);
            EXPECT_FALSE(queue.isCurrent());
        }
    }
    ASSERT_EQ(ran.size(), 150u);
    EXPECT_TRUE(std::is_sorted(ran.begin(), ran.end()));
    // Its last worker leaves with the queue (it may still be on its way out of the kernel).
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (threadsNow() > before && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_LE(threadsNow(), before);
}

TEST(DispatchSerialQueueDeathTest, SyncFromTheQueueItselfAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            SerialQueue queue("test.serial");
            queue.sync([&] { queue.sync([] {}); });
        },
        "sync\\(\\) was called from the queue itself");
}

TEST(DispatchGlobalQueue, GrowsWhenEveryWorkerIsBlocked) {
    GlobalQueue pool("test.pool");
    constexpr int tasks = 8;
    // Every task waits for all the others to start: only one worker per task can finish this.
    std::latch allStarted(tasks);
    std::atomic<int> finished{0};
    for (int i = 0; i < tasks; ++i)
        pool.async([&] {
            allStarted.arrive_and_wait();
            ++finished;
        });
    pool.waitUntilIdle();
    EXPECT_EQ(finished, tasks);
    EXPECT_GE(pool.workerCount(), static_cast<std::size_t>(tasks));
}

TEST(DispatchGlobalQueue, TwoTasksWaitingOnEachOtherBothComplete) {
    auto& pool = GlobalQueue::shared(Qos::userInitiated);
    std::latch first(1), second(1);
    std::atomic<int> finished{0};
    pool.async([&] {
        first.count_down();
        second.wait();
        ++finished;
    });
    pool.async([&] {
        second.count_down();
        first.wait();
        ++finished;
    });
    pool.waitUntilIdle();
    EXPECT_EQ(finished, 2);
}

TEST(DispatchGlobalQueue, SharedPoolsAreOnePerQos) {
    EXPECT_EQ(&GlobalQueue::shared(Qos::utility), &GlobalQueue::shared(Qos::utility));
    EXPECT_NE(&GlobalQueue::shared(Qos::utility), &GlobalQueue::shared(Qos::background));
}

TEST(DispatchGlobalQueue, WaitUntilIdleWaitsForQueuedAndRunningTasks) {
    GlobalQueue pool("test.pool");
    std::atomic<int> ran{0};
    for (int i = 0; i < 200; ++i)
        pool.async([&] {
            ++ran;
            pool.async([&] { ++ran; });
        });
    pool.waitUntilIdle();
    EXPECT_EQ(ran, 400);
}

TEST(DispatchGlobalQueue, AsyncAfterFollowsTheInstalledClock) {
    ManualMainLoop loop;
    GlobalQueue pool("test.pool");
    std::atomic<int> ran{0};
    pool.asyncAfter(1s, [&] { ++ran; });
    pool.asyncAfter(1s, [&] { ++ran; })->cancel();
    loop.advance(999ms);
    pool.waitUntilIdle();
    EXPECT_EQ(ran, 0);
    loop.advance(1ms);
    pool.waitUntilIdle();
    EXPECT_EQ(ran, 1);
}

// glibc sets up a new thread under the dynamic loader's lock, which a thread loading a library
// holds until the load (its constructors too) ends. A queue's worker asked for on the main thread
// is started by the starter thread, so the main thread goes on while another thread loads.
TEST(DispatchThreadStarter, TheMainThreadAsksForAWorkerWhileAnotherThreadLoadsALibraryAndGoesOn) {
    ManualMainLoop main;  // this thread is the main thread
    {
        // The program's first worker, long before any such load, brings the starter thread.
        WorkQueue first("com.veskor.pellory.test.first");
        first.async([] {});
        first.waitUntilIdle();
    }
    HeldLibraryLoad held(PELLORY_HELD_LOAD);
    ASSERT_TRUE(held.holding());

    WorkQueue queue("com.veskor.pellory.test.held-load");
    std::atomic<bool> ran{false};
    queue.async([&] { ran = true; }, WorkQueue::Kind::read);
    EXPECT_FALSE(held.waited()) << "the main thread waited for the load";
    queue.waitUntilIdle();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(held.loaded()) << ::dlerror();
}
