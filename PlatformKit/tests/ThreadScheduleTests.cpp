// The kernel's account of a thread's time on a core and waiting for one, as another thread reads it.
#include "PlatformKit/process/ThreadSchedule.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <utility>

namespace pellory::platform {
namespace {

using std::chrono::nanoseconds;

TEST(ThreadSchedule, ReadsTheKernelsTextAndRefusesWhatIsNotIt) {
    struct Case {
        const char* text;
        std::optional<std::pair<long, long>> spent;  // running, waiting, in nanoseconds
    };
    const Case cases[] = {
        {"1234567890 98765432 4321\n", std::pair(1234567890L, 98765432L)},
        {"0 0 0", std::pair(0L, 0L)},
        {"5000000 7000000", std::pair(5000000L, 7000000L)},
        {"", std::nullopt},
        {"12", std::nullopt},
        {"12 x 3\n", std::nullopt},
        {"-1 2 3\n", std::nullopt},
        {"1 2x 3\n", std::nullopt},
        {"99999999999999999999999 1 1\n", std::nullopt},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.text);
        const auto spent = parseSchedstat(each.text);
        ASSERT_EQ(spent.has_value(), each.spent.has_value());
        if (!spent) continue;
        EXPECT_EQ(spent->running, nanoseconds(each.spent->first));
        EXPECT_EQ(spent->waiting, nanoseconds(each.spent->second));
    }
}

// Read from another thread, a thread's time on a core grows while it works; a thread that is gone
// has no account.
TEST(ThreadSchedule, AnotherThreadReadsAWorkingThreadsTimeGrowAndAGoneOneAsNone) {
    std::atomic<std::int64_t> id{0};
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        id = currentThreadId();
        while (!stop) {}
    });
    while (id == 0) std::this_thread::yield();
    const auto first = threadSchedule(id);
    if (!first) {
        stop = true;
        worker.join();
        GTEST_SKIP() << "This kernel keeps no schedule statistics for threads.";
    }
    std::optional<ThreadSchedule> later;
    for (int reads = 0; reads < 1'000'000; ++reads) {
        later = threadSchedule(id);
        if (later && later->running > first->running) break;
    }
    stop = true;
    worker.join();
    ASSERT_TRUE(later);
    EXPECT_GT(later->running, first->running);
    EXPECT_GE(later->waiting, first->waiting);
    EXPECT_FALSE(threadSchedule(id));
}

}  // namespace
}  // namespace pellory::platform
