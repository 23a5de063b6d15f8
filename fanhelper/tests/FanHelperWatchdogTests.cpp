#include "fanhelper/FanHelperWatchdog.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <vector>

namespace pellory {
namespace {

struct Step {
    double at;
    bool holding;
};

TEST(FanHelperWatchdog, FiresOnceWhenTheMainThreadFallsSilentWhileHoldingTheFans) {
    const double stall = FanPolicy::watchdogStall;
    struct Case {
        const char* name;
        std::vector<Step> steps;
        double lookAt;
        bool fires;
    };
    const std::vector<Case> cases{
        {"nothing held, however long the silence", {{0, false}}, 1000, false},
        {"held, just short of the stall", {{0, true}}, stall - 0.1, false},
        {"held, silent for the stall", {{0, true}}, stall, true},
        {"each step moves the stall on", {{0, true}, {3, true}}, 3 + stall - 0.1, false},
        {"silent for the stall after the last step", {{0, true}, {3, true}}, 3 + stall, true},
        {"the fans went back: silence is fine", {{0, true}, {2, false}}, 100, false},
        {"held again: counted from the new hold", {{0, true}, {2, false}, {50, true}}, 50 + stall - 0.1, false},
        {"held again and silent", {{0, true}, {2, false}, {50, true}}, 50 + stall, true},
    };
    for (const auto& c : cases) {
        int handBacks = 0;
        int exits = 0;
        std::vector<std::string> lines;
        FanHelperWatchdog watchdog(
            {[&] { ++handBacks; }, [&] { ++exits; }, [&](const std::string& line) { lines.push_back(line); }});
        for (const auto& step : c.steps) watchdog.progress(step.at, step.holding);
        EXPECT_EQ(watchdog.check(c.lookAt), c.fires) << c.name;
        EXPECT_EQ(exits, c.fires ? 1 : 0) << c.name;
        EXPECT_EQ(handBacks, c.fires ? 1 : 0) << c.name;
        if (c.fires) {
            EXPECT_FALSE(watchdog.check(c.lookAt + 100)) << c.name << ": it fires once";
            EXPECT_EQ(exits, 1) << c.name;
            EXPECT_EQ(watchdog.nextCheckAt(), std::nullopt) << c.name;
            ASSERT_EQ(lines.size(), 2u) << c.name;
            EXPECT_EQ(lines[1], "The fan helper handed the fans back.") << c.name;
        } else {
            EXPECT_TRUE(lines.empty()) << c.name;
        }
    }
}

TEST(FanHelperWatchdog, AHandBackThatHangsPastTheDeadlineStillEndsTheHelper) {
    auto release = std::make_shared<std::promise<void>>();
    auto released = release->get_future().share();
    int exits = 0;
    std::vector<std::string> lines;
    // A deadline of zero: the hand-back has not finished when the watchdog looks.
    FanHelperWatchdog watchdog({[released] { released.wait(); }, [&] { ++exits; },
                                [&](const std::string& line) { lines.push_back(line); }, FanPolicy::watchdogStall, 0});
    watchdog.progress(0, true);
    EXPECT_TRUE(watchdog.check(FanPolicy::watchdogStall));
    EXPECT_EQ(exits, 1);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0],
              "The fan helper made no progress for 5 seconds while it held the fans; it hands them back "
              "and ends.");
    EXPECT_EQ(lines[1], "The fan helper could not hand the fans back in time; its next start hands them back.");
    release->set_value();
}

TEST(FanHelperWatchdog, ItsThreadLooksWhenTheStallIsDueAndNotWhileNothingIsHeld) {
    std::promise<void> exited;
    auto handedBack = std::make_shared<std::atomic<int>>(0);
    // A stall of zero is due the moment the fans are held, so the thread fires without waiting.
    FanHelperWatchdog watchdog({[handedBack] { ++*handedBack; }, [&] { exited.set_value(); }, {}, 0});
    watchdog.start();
    watchdog.progress(FanHelperWatchdog::steadyNow(), false);
    EXPECT_EQ(watchdog.nextCheckAt(), std::nullopt);
    watchdog.progress(FanHelperWatchdog::steadyNow(), true);
    exited.get_future().wait();
    EXPECT_EQ(*handedBack, 1);
    watchdog.stop();
}

TEST(FanHelperWatchdog, StopsPromptlyWhileWaitingForAStall) {
    FanHelperWatchdog watchdog({[] {}, [] { FAIL() << "no stall was due"; }, {}, 3600});
    watchdog.start();
    watchdog.progress(FanHelperWatchdog::steadyNow(), true);
    EXPECT_TRUE(watchdog.nextCheckAt());
    watchdog.stop();
}

}  // namespace
}  // namespace pellory
