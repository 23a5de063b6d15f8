#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/dispatch/RepeatingTimer.h"

using namespace std::chrono_literals;
using namespace pellory::platform;

namespace {

class RepeatingTimerTest : public ::testing::Test {
protected:
    std::vector<Duration> firings() const { return firings_; }
    void fired() { firings_.push_back(loop_.clock().uptime() - start_); }

    ManualMainLoop loop_;
    Uptime start_ = loop_.clock().uptime();
    std::vector<Duration> firings_;
};

TEST_F(RepeatingTimerTest, FiresEveryIntervalOnTheMainQueue) {
    RepeatingTimer timer(500ms, [&] {
        EXPECT_TRUE(mainQueue().isMainThread());
        fired();
    });
    loop_.advance(1600ms);
    EXPECT_EQ(firings(), (std::vector<Duration>{500ms, 1000ms, 1500ms}));
}

TEST_F(RepeatingTimerTest, FiringsMissedWhileTheThreadWasHeldUpAreSkipped) {
    RepeatingTimer timer(1s, [&] { fired(); });
    loop_.clock().advance(5500ms);  // time passes, the main queue does not run
    loop_.runUntilIdle();
    loop_.advance(1s);
    EXPECT_EQ(firings(), (std::vector<Duration>{5500ms, 6500ms}));
}

TEST_F(RepeatingTimerTest, NothingFiresOnceCancelledEvenWhenAlreadyQueued) {
    std::unique_ptr<RepeatingTimer> timer;
    timer = std::make_unique<RepeatingTimer>(1s, [&] {
        fired();
        timer.reset();  // the handler may destroy its own timer
    });
    loop_.advance(5s);
    EXPECT_EQ(firings(), (std::vector<Duration>{1s}));

    RepeatingTimer queued(1s, [&] { fired(); });
    loop_.clock().advance(1s);  // due and handed to the main queue, not yet run
    queued.cancel();
    loop_.advance(5s);
    EXPECT_EQ(firings(), (std::vector<Duration>{1s}));
}

}  // namespace
