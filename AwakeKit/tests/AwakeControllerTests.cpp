#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "AwakeKit/AwakeController.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/testing/CapturingLogSink.h"
#include "PlatformKit/testing/ManualWork.h"
#include "PlatformKit/testing/SimPlatform.h"

namespace pellory {
namespace {

using platform::PowerAssertionType;
using platform::SimPower;

TEST(AwakeModel, ModesAndDurationsKeepTheirRawValuesAndTexts) {
    struct ModeCase {
        AwakeMode mode;
        const char* raw;
        const char* name;
        PowerAssertionType type;
    };
    for (const auto& [mode, raw, name, type] :
         {ModeCase{AwakeMode::keepDisplayOn, "keepDisplayOn", "Keep display on",
                   PowerAssertionType::preventUserIdleDisplaySleep},
          ModeCase{AwakeMode::allowDisplaySleep, "allowDisplaySleep", "Allow display to sleep",
                   PowerAssertionType::preventUserIdleSystemSleep}}) {
        EXPECT_EQ(rawValue(mode), raw);
        EXPECT_EQ(awakeModeFromRawValue(raw), mode);
        EXPECT_EQ(displayName(mode), name);
        EXPECT_EQ(assertionType(mode), type);
    }
    EXPECT_EQ(awakeModeFromRawValue("KeepDisplayOn"), std::nullopt);
    EXPECT_EQ(powerAssertionTypeName(PowerAssertionType::preventUserIdleDisplaySleep), "PreventUserIdleDisplaySleep");
    EXPECT_EQ(powerAssertionTypeName(PowerAssertionType::preventUserIdleSystemSleep), "PreventUserIdleSystemSleep");

    std::vector<std::string> names;
    for (const auto duration : allAwakeDurations) {
        EXPECT_EQ(awakeDurationFromRawValue(rawValue(duration)), duration);
        names.push_back(displayName(duration));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"15 minutes", "30 minutes", "45 minutes", "1 hour"}));
    EXPECT_EQ(rawValue(AwakeDuration::fortyFiveMinutes), 2700);
    EXPECT_EQ(awakeDurationFromRawValue(600), std::nullopt);
}

TEST(AwakeModel, SessionsDescribeThemselves) {
    EXPECT_EQ(AwakeSession::indefinite().description(), "Indefinitely");
    EXPECT_EQ(AwakeSession::whileAppRunning("org.example.Editor", "Editor").description(), "While Editor is running");
    const auto until = AwakeSession::until(platform::WallTime{} + std::chrono::hours(1000)).description();
    ASSERT_EQ(until.size(), std::string("Until 00:00").size()) << until;
    EXPECT_TRUE(until.starts_with("Until ")) << until;
    EXPECT_EQ(until[8], ':') << "the time alone, with no date";

    EXPECT_EQ(AwakeSession::whileAppRunning("a", "A"), AwakeSession::whileAppRunning("a", "A"));
    EXPECT_NE(AwakeSession::whileAppRunning("a", "A"), AwakeSession::whileAppRunning("a", "B"));
    EXPECT_NE(AwakeSession::indefinite(), AwakeSession::until(platform::WallTime{}));
}

TEST(AwakeModel, RemainingTimeIsRoundedHalfAwayFromZero) {
    const std::vector<std::pair<double, std::string>> cases{
        {59.4, "0:59"},    {59.5, "1:00"}, {3599.4, "59:59"}, {3599.5, "1:00:00"},
        {3725, "1:02:05"}, {0, "0:00"},    {-3, "0:00"},      {36000, "10:00:00"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(AwakeController::formatRemaining(seconds), text) << seconds;
}

class AwakeControllerTest : public ::testing::Test {
protected:
    std::vector<std::string> awakeLines() const {
        std::vector<std::string> lines;
        for (const auto& record : log_.records())
            if (record.category == "awake") lines.push_back(record.message);
        return lines;
    }
    SimPower& power() { return sim_.power(); }
    // Takes and releases wait for the test; each answer comes back through the main queue.
    void settle() {
        while (work_.runAll() + loop_.runUntilIdle() > 0) {
        }
    }
    platform::WallTime now() const { return platform::clock()->now(); }

    platform::ManualMainLoop loop_;
    platform::testing::CapturedLog log_;
    platform::testing::SimPlatform sim_;
    platform::testing::ManualWork work_;
    AwakeController awake_;
};

TEST_F(AwakeControllerTest, AnIndefiniteSessionHoldsOneNamedAssertionUntilStopped) {
    int changes = 0;
    platform::ScopedConnection watch = awake_.changed.connect([&] { ++changes; });
    awake_.start(AwakeMode::keepDisplayOn, AwakeSession::indefinite());
    settle();

    EXPECT_TRUE(awake_.isActive());
    EXPECT_EQ(awake_.session(), AwakeSession::indefinite());
    EXPECT_EQ(awake_.remaining(), std::nullopt);
    EXPECT_EQ(awake_.remainingDisplayString(), std::nullopt);
    EXPECT_EQ(
        power().held(),
        (std::vector<SimPower::Held>{{1, PowerAssertionType::preventUserIdleDisplaySleep, "Pellory: Indefinitely"}}));
    EXPECT_EQ(changes, 1);
    loop_.advance(std::chrono::hours(5));
    EXPECT_EQ(changes, 1) << "an indefinite session has no countdown";

    awake_.stop();
    EXPECT_FALSE(awake_.isActive());
    EXPECT_EQ(awake_.session(), std::nullopt);
    EXPECT_EQ(changes, 2);
    settle();
    EXPECT_TRUE(power().held().empty());
    EXPECT_EQ(awakeLines(), (std::vector<std::string>{"Awake assertion 1 held: PreventUserIdleDisplaySleep",
                                                      "Released awake assertion 1"}));

    log_.clear();
    awake_.stop();
    EXPECT_EQ(changes, 2);
    EXPECT_TRUE(awakeLines().empty()) << "stopping while off changes and logs nothing";
}

TEST_F(AwakeControllerTest, ATimedSessionCountsDownAndEndsAtItsDate) {
    awake_.start(AwakeMode::allowDisplaySleep, AwakeSession::until(now() + std::chrono::seconds(90)));
    settle();
    EXPECT_EQ(awake_.remaining(), 90.0);
    EXPECT_EQ(awake_.remainingDisplayString(), "1:30");
    ASSERT_EQ(power().held().size(), 1u);
    EXPECT_EQ(power().held()[0].type, PowerAssertionType::preventUserIdleSystemSleep);

    loop_.advance(std::chrono::seconds(31));
    EXPECT_EQ(awake_.remainingDisplayString(), "0:59");
    loop_.advance(std::chrono::seconds(58));
    EXPECT_TRUE(awake_.isActive());
    EXPECT_EQ(awake_.remainingDisplayString(), "0:01");
    loop_.advance(std::chrono::seconds(1));
    EXPECT_FALSE(awake_.isActive());
    EXPECT_EQ(awake_.remaining(), std::nullopt);
    settle();
    EXPECT_TRUE(power().held().empty());
    EXPECT_EQ(awake_.mode(), AwakeMode::allowDisplaySleep) << "the mode is never cleared";
    EXPECT_TRUE(log_.contains("awake", "Timed awake session elapsed"));
}

TEST_F(AwakeControllerTest, ASessionUntilAMomentPastEndsAtTheFirstTick) {
    awake_.start(AwakeMode::keepDisplayOn, AwakeSession::until(now() - std::chrono::minutes(3)));
    settle();
    EXPECT_TRUE(awake_.isActive());
    EXPECT_EQ(awake_.remaining(), 0.0);
    EXPECT_EQ(awake_.remainingDisplayString(), "0:00");
    loop_.advance(std::chrono::milliseconds(999));
    EXPECT_TRUE(awake_.isActive());
    loop_.advance(std::chrono::milliseconds(1));
    EXPECT_FALSE(awake_.isActive());
    EXPECT_TRUE(log_.contains("awake", "Timed awake session elapsed"));
}

TEST_F(AwakeControllerTest, AStartReleasesTheRunningSessionFirstAndARefusedOneLeavesKeepAwakeOff) {
    awake_.start(AwakeMode::keepDisplayOn, AwakeSession::until(now() + std::chrono::minutes(15)));
    settle();
    awake_.start(AwakeMode::allowDisplaySleep, AwakeSession::indefinite());
    settle();
    EXPECT_EQ(
        power().held(),
        (std::vector<SimPower::Held>{{2, PowerAssertionType::preventUserIdleSystemSleep, "Pellory: Indefinitely"}}));
    EXPECT_EQ(awake_.remaining(), std::nullopt);
    EXPECT_EQ(awakeLines(), (std::vector<std::string>{"Awake assertion 1 held: PreventUserIdleDisplaySleep",
                                                      "Released awake assertion 1",
                                                      "Awake assertion 2 held: PreventUserIdleSystemSleep"}));

    awake_.start(AwakeMode::keepDisplayOn, AwakeSession::whileAppRunning("org.example.Absent", "Absent"));
    settle();
    EXPECT_FALSE(awake_.isActive());
    EXPECT_EQ(awake_.session(), std::nullopt);
    EXPECT_EQ(awake_.mode(), AwakeMode::allowDisplaySleep);
    EXPECT_TRUE(power().held().empty());
    EXPECT_EQ(awakeLines().back(), "Not activating: Absent is not running");
}

TEST_F(AwakeControllerTest, AFailedAssertionLeavesKeepAwakeOffAndKeepsTheSentence) {
    awake_.start(AwakeMode::keepDisplayOn, AwakeSession::indefinite());
    settle();
    const std::string sentence = "logind is not running on the system bus, so it cannot keep this computer awake.";
    power().failure = platform::PowerError{sentence};
    int changes = 0;
    platform::ScopedConnection watch = awake_.changed.connect([&] { ++changes; });

    awake_.start(AwakeMode::allowDisplaySleep, AwakeSession::until(now() + std::chrono::minutes(30)));
    settle();
    EXPECT_FALSE(awake_.isActive());
    EXPECT_EQ(awake_.session(), std::nullopt);
    EXPECT_EQ(awake_.remaining(), std::nullopt);
    EXPECT_EQ(awake_.mode(), AwakeMode::keepDisplayOn);
    EXPECT_EQ(awake_.lastFailure(), sentence);
    EXPECT_EQ(changes, 2) << "the old session ends at once, the refusal comes with logind's answer";
    EXPECT_TRUE(power().held().empty()) << "the old session ended all the same";
    EXPECT_TRUE(log_.contains("awake", "Power assertion failed: " + sentence));
    loop_.advance(std::chrono::minutes(1));
    EXPECT_EQ(changes, 2) << "no countdown runs for a session that never began";

    power().failure.reset();
    awake_.toggle();
    settle();
    EXPECT_TRUE(awake_.isActive());
    EXPECT_EQ(awake_.lastFailure(), std::nullopt);
}

TEST_F(AwakeControllerTest, AnApplicationBoundSessionEndsWhenTheFirstInstanceQuits) {
    auto first = sim_.world().addApp("org.example.Render", "Render");
    auto second = sim_.world().addApp("org.example.Render", "Render");
    awake_.start(AwakeMode::keepDisplayOn, AwakeSession::whileAppRunning("org.example.Render", "Render"));
    settle();
    ASSERT_TRUE(awake_.isActive());
    EXPECT_EQ(power().held()[0].name, "Pellory: While Render is running");
    EXPECT_EQ(awake_.remainingDisplayString(), std::nullopt);

    loop_.advance(std::chrono::minutes(10));
    EXPECT_TRUE(awake_.isActive());
    sim_.world().quitApp(second.pid());
    loop_.advance(std::chrono::seconds(1));
    EXPECT_FALSE(awake_.isActive());
    EXPECT_TRUE(sim_.world().isRunning(first.pid()));
    EXPECT_TRUE(log_.contains("awake", "Watched app quit; ending awake session"));
}

TEST_F(AwakeControllerTest, ToggleStopsAnySessionAndStartsIndefinitelyInTheLastMode) {
    struct Case {
        std::optional<AwakeSession> running;
        AwakeMode lastMode;
        bool activeAfter;
    };
    sim_.world().addApp("org.example.Render", "Render");
    const std::vector<Case> cases{
        {std::nullopt, AwakeMode::keepDisplayOn, true},
        {AwakeSession::until(now() + std::chrono::minutes(15)), AwakeMode::allowDisplaySleep, false},
        {AwakeSession::whileAppRunning("org.example.Render", "Render"), AwakeMode::keepDisplayOn, false},
        {AwakeSession::indefinite(), AwakeMode::allowDisplaySleep, false},
    };
    for (const auto& [running, lastMode, activeAfter] : cases) {
        AwakeController awake;
        if (running) awake.start(lastMode, *running);
        settle();
        awake.toggle();
        settle();
        EXPECT_EQ(awake.isActive(), activeAfter);
        if (activeAfter) {
            EXPECT_EQ(awake.session(), AwakeSession::indefinite());
            EXPECT_EQ(awake.mode(), lastMode);
        }
        awake.stop();
    }
    AwakeController awake;
    awake.start(AwakeMode::allowDisplaySleep, AwakeSession::indefinite());
    settle();
    awake.toggle();
    settle();
    awake.toggle();
    settle();
    EXPECT_EQ(power().held().back().type, PowerAssertionType::preventUserIdleSystemSleep)
        << "toggling on uses the mode of the last start";
}

TEST_F(AwakeControllerTest, TheAssertionIsTakenOffTheMainThreadAndAStopBeforeTheAnswerDropsIt) {
    std::vector<AwakeController::StartOutcome> outcomes;
    const auto record = [&](AwakeController::StartOutcome outcome) {
        EXPECT_TRUE(platform::mainQueue().isMainThread());
        outcomes.push_back(outcome);
    };
    // SimPower reports a take on the main thread as logind's call would be: the test fails.
    awake_.start(AwakeMode::keepDisplayOn, AwakeSession::indefinite(), record);
    EXPECT_FALSE(awake_.isActive()) << "never taken inline";
    EXPECT_TRUE(awake_.isStarting());
    settle();
    EXPECT_TRUE(awake_.isActive());
    EXPECT_FALSE(awake_.isStarting());

    awake_.start(AwakeMode::allowDisplaySleep, AwakeSession::indefinite(), record);
    awake_.stop();
    settle();
    EXPECT_FALSE(awake_.isActive()) << "an answer for a start that was stopped is given back";
    EXPECT_TRUE(power().held().empty());
    EXPECT_EQ(awake_.mode(), AwakeMode::keepDisplayOn);

    power().failure = platform::PowerError{"logind refused to keep this computer awake (Not allowed.)."};
    awake_.start(AwakeMode::keepDisplayOn, AwakeSession::indefinite(), record);
    settle();
    EXPECT_EQ(outcomes, (std::vector{AwakeController::StartOutcome::held, AwakeController::StartOutcome::superseded,
                                     AwakeController::StartOutcome::refused}));
}

TEST_F(AwakeControllerTest, AChosenModeIsKeptOnlyOnceTheSystemGrantedIt) {
    awake_.chooseMode(AwakeMode::allowDisplaySleep);
    EXPECT_EQ(awake_.pendingMode(), AwakeMode::allowDisplaySleep);
    EXPECT_EQ(awake_.mode(), AwakeMode::keepDisplayOn) << "not before the answer";
    settle();
    EXPECT_EQ(awake_.mode(), AwakeMode::allowDisplaySleep);
    EXPECT_EQ(awake_.pendingMode(), std::nullopt);
    EXPECT_FALSE(awake_.isActive());
    EXPECT_TRUE(power().held().empty()) << "the hold that tried the mode was given back";
    EXPECT_EQ(power().taken(), 1);

    power().failure = platform::PowerError{"logind refused to keep this computer awake (Not allowed.)."};
    awake_.chooseMode(AwakeMode::keepDisplayOn);
    settle();
    EXPECT_EQ(awake_.mode(), AwakeMode::allowDisplaySleep);
    EXPECT_EQ(awake_.lastFailure(), power().failure->description());
}

TEST_F(AwakeControllerTest, TheControllerGoingAwayReleasesItsAssertionSilently) {
    {
        AwakeController awake;
        awake.start(AwakeMode::keepDisplayOn, AwakeSession::until(now() + std::chrono::minutes(5)));
        settle();
        log_.clear();
    }
    settle();
    EXPECT_TRUE(power().held().empty());
    EXPECT_TRUE(awakeLines().empty());
    loop_.advance(std::chrono::minutes(10));  // no tick reaches the gone controller
}

TEST_F(AwakeControllerTest, TheModeShownIsTheModeHeldWhicheverOfAStartAndAModeChangeIsAskedFirst) {
    const struct {
        const char* name;
        std::function<void(AwakeController&)> ask;
    } cases[] = {
        {"a mode chosen while a start waits for its answer",
         [](AwakeController& awake) {
             awake.start(AwakeMode::keepDisplayOn, AwakeSession::indefinite());
             awake.chooseMode(AwakeMode::allowDisplaySleep);
         }},
        {"keep awake switched on while a chosen mode waits for its answer",
         [](AwakeController& awake) {
             awake.chooseMode(AwakeMode::allowDisplaySleep);
             awake.toggle();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AwakeController awake;
        c.ask(awake);
        // Each answer lands before the next job runs.
        while (work_.runNext()) loop_.runUntilIdle();
        settle();
        EXPECT_TRUE(awake.isActive());
        EXPECT_EQ(awake.mode(), AwakeMode::allowDisplaySleep);
        EXPECT_EQ(awake.pendingMode(), std::nullopt);
        ASSERT_EQ(power().held().size(), 1u) << "exactly one assertion is held";
        EXPECT_EQ(power().held()[0].type, assertionType(awake.mode()));
        awake.stop();
        settle();
    }
}

TEST_F(AwakeControllerTest, AStopBeforeTheStartAnswersLeavesNoAssertionHeld) {
    awake_.start(AwakeMode::keepDisplayOn, AwakeSession::indefinite());
    awake_.stop();
    ASSERT_TRUE(work_.runNext()) << "the take runs after the stop";
    EXPECT_EQ(power().held().size(), 1u);
    loop_.runUntilIdle();
    settle();
    EXPECT_FALSE(awake_.isActive());
    EXPECT_EQ(awake_.mode(), AwakeMode::keepDisplayOn);
    EXPECT_EQ(power().taken(), 1);
    EXPECT_TRUE(power().held().empty()) << "the answer that no longer counts is given back";
}

// Owners that go while their work is held: the work runs, nothing reaches them, and what the
// work took is given back.
TEST_F(AwakeControllerTest, AnOwnerThatGoesBeforeItsAnswerIsNotReachedAndHoldsNothing) {
    sim_.world().addApp("org.example.Render", "Render");
    const struct {
        const char* name;
        std::function<std::function<void()>()> ask;  // asks, and returns what ends the owner
        int takes;
    } cases[] = {
        {"a start",
         [] {
             auto awake = std::make_shared<AwakeController>();
             awake->start(AwakeMode::keepDisplayOn, AwakeSession::indefinite(), [](auto) {});
             return std::function<void()>([awake]() mutable { awake.reset(); });
         },
         1},
        {"a start bound to an application",
         [] {
             auto awake = std::make_shared<AwakeController>();
             awake->start(AwakeMode::keepDisplayOn, AwakeSession::whileAppRunning("org.example.Render", "Render"));
             return std::function<void()>([awake]() mutable { awake.reset(); });
         },
         1},
        {"a mode check",
         [] {
             auto awake = std::make_shared<AwakeController>();
             awake->chooseMode(AwakeMode::allowDisplaySleep);
             return std::function<void()>([awake]() mutable { awake.reset(); });
         },
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = power().taken();
        auto end = c.ask();
        ASSERT_GT(work_.pending(), 0u);
        end();
        settle();
        loop_.advance(std::chrono::minutes(1));
        EXPECT_EQ(power().taken() - before, c.takes);
        EXPECT_TRUE(power().held().empty());
    }
}

}  // namespace
}  // namespace pellory
