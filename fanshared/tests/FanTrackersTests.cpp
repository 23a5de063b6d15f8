#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "fanshared/FanTrackers.h"
#include "fanshared/tests/FanTestValues.h"

namespace pellory {
namespace {

using fantests::infinity;
using fantests::limits;
using fantests::nan;

constexpr std::optional<FanReason> none = std::nullopt;

TEST(TakeoverDecayTest, StartsFromTheFasterOfActualAndTarget) {
    const struct {
        double actual, target, expected;
    } cases[] = {
        {3000, 2500, 3000}, {2000, 2500, 2500}, {nan, 2500, 2500},      {nan, nan, 6000},
        {500, nan, 1200},   {9000, 100, 6000},  {infinity, 2000, 2000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TakeoverDecay::make(c.actual, c.target, limits, 5), (TakeoverDecay{c.expected, 5})) << c.actual;
    }
}

TEST(TakeoverDecayTest, FallsOnlyWhileTheDieIsKnownAndCool) {
    struct Step {
        std::optional<double> die;
        double floor, at, rpm;
    };
    const struct {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"falls 100 rpm a second at 60", {{60, 1200, 2, 2800}, {60, 1200, 3, 2700}}},
        {"holds at 70 and above", {{75, 1200, 2, 3000}, {70, 1200, 4, 3000}, {60, 1200, 5, 2900}}},
        {"holds without a temperature, but the time moves",
         {{std::nullopt, 1200, 2, 3000}, {nan, 1200, 3, 3000}, {60, 1200, 4, 2900}}},
        {"never below the floor", {{60, 2900, 5, 2900}, {60, 2500, 10, 2500}}},
        {"a floor above it or not finite leaves it", {{60, 4000, 2, 3000}, {60, nan, 3, 3000}}},
        {"the clock going back counts as no time", {{60, 1200, -5, 3000}, {60, 1200, -4, 2900}}},
    };
    for (const auto& c : cases) {
        auto decay = TakeoverDecay::make(3000, 2500, limits, 0);
        for (const auto& step : c.steps) {
            EXPECT_EQ(decay.advance(step.die, step.floor, step.at), step.rpm) << c.name << " at " << step.at;
            EXPECT_EQ(decay.updatedAt, step.at) << c.name;
        }
    }
}

TEST(TargetSmootherTest, FallsSlowlyRisesAtOnceAndSpacesWrites) {
    struct Step {
        FanTarget target;
        double at;
        double current;
        std::optional<FanTarget> written;
    };
    const struct {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {
            "a fall, then a rise",
            {{{2000, 1200}, 1, 2900, FanTarget{2900, 1200}},
             {{2000, 1200}, 1.5, 2850, std::nullopt},
             {{4000, 3500}, 1.6, 4000, std::nullopt},
             {{4000, 3500}, 2.0, 4000, FanTarget{4000, 3500}}},
        },
        {"a change under 50 rpm is not written",
         {{{2960, 1200}, 5, 2960, std::nullopt},
          {{3049, 1200}, 10, 3049, std::nullopt},
          {{3050, 1200}, 11, 3050, FanTarget{3050, 1200}}}},
        {"a small change is written when the last write is below the new safe minimum",
         {{{3020, 3010}, 1, 3020, FanTarget{3020, 3010}}}},
        {"the clock going back restarts the spacing",
         {{{5000, 1200}, -10, 5000, std::nullopt},
          {{5000, 1200}, -9.5, 5000, std::nullopt},
          {{5000, 1200}, -9, 5000, FanTarget{5000, 1200}}}},
        {"an infinite step does not fall", {{{2000, 1200}, infinity, 3000, std::nullopt}}},
    };
    for (const auto& c : cases) {
        auto smoother = TargetSmoother::make({3000, 1200}, 0);
        for (const auto& step : c.steps) {
            EXPECT_EQ(smoother.next(step.target, step.at), step.written) << c.name << " at " << step.at;
            EXPECT_EQ(smoother.current.rpm, step.current) << c.name << " at " << step.at;
        }
    }
}

TEST(TemperatureGuardTest, RefusesToTakeTheFansWithoutEnoughFreshSensors) {
    const std::pair<ThermalSummary, std::optional<FanReason>> cases[] = {
        {{0, std::nullopt, false}, FanReason::noTemperature}, {{0, std::nullopt, true}, FanReason::noTemperature},
        {{3, 70, false}, FanReason::tooFewSensors},           {{6, 70, true}, FanReason::staleTemperature},
        {{2, 70, true}, FanReason::staleTemperature},         {{4, 70, false}, none},
    };
    for (const auto& [summary, reason] : cases) EXPECT_EQ(TemperatureGuard::refusal(summary), reason);
}

TEST(TemperatureGuardTest, EndsABoostOnLostStaleOrMissingTemperatures) {
    const ThermalSummary empty{0, std::nullopt, false};
    struct Step {
        ThermalSummary summary;
        std::optional<FanReason> reason;
    };
    const struct {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"fewer than half the sensors", {{{4, 60, false}, none}, {{3, 60, false}, FanReason::sensorsLost}}},
        {"the third empty tick in a row", {{empty, none}, {empty, none}, {empty, FanReason::noTemperature}}},
        {"a reading in between restarts the count",
         {{empty, none},
          {empty, none},
          {{8, 60, false}, none},
          {empty, none},
          {empty, none},
          {empty, FanReason::noTemperature}}},
        {"stale", {{{8, 60, true}, FanReason::staleTemperature}}},
    };
    for (const auto& c : cases) {
        auto guard = TemperatureGuard::make({8, 60, false});
        int tick = 0;
        for (const auto& step : c.steps) EXPECT_EQ(guard.assess(step.summary), step.reason) << c.name << " " << ++tick;
    }
}

TEST(ReclaimGuardTest, WaitsLongerEachTimeAndGivesUpOnlyWithinAWindow) {
    using Step = ReclaimGuard::Step;
    const struct {
        const char* name;
        std::vector<std::pair<double, Step>> steps;
    } cases[] = {
        {"a fight with the system",
         {{100, Step::reassert(1)},
          {100.5, Step::wait()},
          {101, Step::reassert(2)},
          {102.9, Step::wait()},
          {103, Step::reassert(3)},
          {106, Step::giveUp()}}},
        {"a fight spaced by mode switches still ends",
         {{0, Step::reassert(1)}, {10, Step::reassert(2)}, {20, Step::reassert(3)}, {59.9, Step::giveUp()}}},
        {"reclaims hours apart never end a boost",
         {{0, Step::reassert(1)},
          {3600, Step::reassert(1)},
          {7200, Step::reassert(1)},
          {10800, Step::reassert(1)},
          {14400, Step::reassert(1)}}},
        {"only the attempts of the last minute count",
         {{0, Step::reassert(1)},
          {30, Step::reassert(2)},
          {50, Step::reassert(3)},
          {60, Step::reassert(3)},
          {75, Step::giveUp()}}},
    };
    for (const auto& c : cases) {
        ReclaimGuard guard;
        for (const auto& [at, expected] : c.steps) EXPECT_EQ(guard.reclaimed(at), expected) << c.name << " at " << at;
    }
}

FanReading reading(double target, double actual, std::optional<std::int64_t> mode = 1) {
    return {0, actual, 1200, 6000, target, mode};
}

struct ReadBack {
    FanReading reading;
    double at;
    std::optional<FanReason> reason;
    bool mustReassert = false;
};

void run(const char* name, std::vector<ReadBack> steps, std::vector<double> writes = {}) {
    ReadBackCheck check(0, limits, {4000, 1200});
    for (const auto w : writes) check.wrote({w, 1200});
    for (const auto& step : steps) {
        EXPECT_EQ(check.assess(step.reading, step.at), step.reason) << name << " at " << step.at;
        EXPECT_EQ(check.mustReassert, step.mustReassert) << name << " at " << step.at;
    }
}

TEST(ReadBackCheckTest, ForeignTargetsBlameAnotherWriterOnlyWhenTheyDrift) {
    const struct {
        const char* name;
        std::vector<ReadBack> steps;
    } cases[] = {
        {"within the tolerance of a recent write", {{reading(4040, 4000), 30, none}, {reading(3904, 4000), 31, none}}},
        {"five drifting foreign targets",
         {{reading(2000, 4000), 1, none},
          {reading(2050, 4000), 2, none},
          {reading(2100, 4000), 3, none},
          {reading(2150, 4000), 4, none},
          {reading(2200, 4000), 5, FanReason::anotherWriter}}},
        {"a steady foreign value is not blamed",
         {{reading(2000, 4000), 1, none},
          {reading(2000, 4000), 2, none},
          {reading(2000, 4000), 3, none},
          {reading(2000, 4000), 4, none},
          {reading(2000, 4000), 5, none},
          {reading(2000, 4000), 6, none}}},
        {"one of our own targets between them starts the count again",
         {{reading(2000, 4000), 1, none},
          {reading(2050, 4000), 2, none},
          {reading(2100, 4000), 3, none},
          {reading(2150, 4000), 4, none},
          {reading(4000, 4000), 5, none},
          {reading(2200, 4000), 6, none}}},
        {"odd modes five in a row",
         {{reading(4000, 4000, 2), 1, none},
          {reading(4000, 4000, 7), 2, none},
          {reading(4000, 4000, 2), 3, none},
          {reading(4000, 4000, 2), 4, none},
          {reading(4000, 4000, 2), 5, FanReason::anotherWriter}}},
        {"a manual reading breaks the run of odd modes",
         {{reading(4000, 4000, 2), 1, none},
          {reading(4000, 4000, 2), 2, none},
          {reading(4000, 4000, 2), 3, none},
          {reading(4000, 4000, 2), 4, none},
          {reading(4000, 4000, std::nullopt), 5, none},
          {reading(4000, 4000, 2), 6, none}}},
        {"an unreadable target", {{reading(nan, 4000), 1, FanReason::smcFailed}}},
    };
    for (const auto& c : cases) run(c.name, c.steps);
}

TEST(ReadBackCheckTest, RemembersTheLastFourWrites) {
    // Near 4000 but drifting by more than the foreign drift: ours while 4000 is remembered.
    const std::vector<ReadBack> nearTheFirstWrite = {{reading(3904, 4000), 30, none},
                                                     {reading(3950, 4000), 31, none},
                                                     {reading(4000, 4000), 32, none},
                                                     {reading(4050, 4000), 33, none},
                                                     {reading(4096, 4000), 34, FanReason::anotherWriter}};
    run("the first write forgotten after four more", nearTheFirstWrite, {2000, 2500, 3000, 3500});
    auto remembered = nearTheFirstWrite;
    remembered.back().reason = none;
    run("the first write still remembered", remembered, {2000, 2500, 3000});

    ReadBackCheck check(0, limits, {4000, 1200});
    for (const double rpm : {2000, 2500, 3000, 3500, 5000}) check.wrote({rpm, 1200});
    EXPECT_EQ(check.recentWrites(), (std::vector<double>{2500, 3000, 3500, 5000}));
    EXPECT_EQ(check.lastWritten(), 5000);
}

TEST(ReadBackCheckTest, ReassertsAfterTheSystemTakesTheFanBack) {
    const struct {
        const char* name;
        std::vector<ReadBack> steps;
    } cases[] = {
        {"three reassertions, then the boost ends",
         {{reading(4000, 4000, 3), 100, none, true},
          {reading(4000, 4000, 3), 100.5, none, false},
          {reading(4000, 4000, 0), 101, none, true},
          {reading(4000, 4000, 1), 102, none, false},
          {reading(4000, 4000, 3), 103, none, true},
          {reading(4000, 4000, 3), 106, FanReason::systemReclaimed, false}}},
        {"reclaims an hour apart",
         {{reading(4000, 4000, 3), 100, none, true},
          {reading(4000, 4000, 1), 101, none, false},
          {reading(4000, 4000, 3), 3700, none, true},
          {reading(4000, 4000, 3), 7300, none, true},
          {reading(4000, 4000, 3), 10900, none, true}}},
        {"a reclaim does not reset the run of odd modes",
         {{reading(4000, 4000, 2), 1, none},
          {reading(4000, 4000, 2), 2, none},
          {reading(4000, 4000, 2), 3, none},
          {reading(4000, 4000, 2), 4, none},
          {reading(4000, 4000, 3), 5, none, true},
          {reading(4000, 4000, 2), 6, FanReason::anotherWriter}}},
    };
    for (const auto& c : cases) run(c.name, c.steps);
}

TEST(ReadBackCheckTest, AFanShortOfItsTargetIsAFaultAfterFifteenSeconds) {
    const struct {
        const char* name;
        std::vector<ReadBack> steps;
    } cases[] = {
        {"short from the settle time on",
         {{reading(4000, 3000), 23.9, none},
          {reading(4000, 3000), 24, none},
          {reading(4000, 3000), 38.9, none},
          {reading(4000, 3000), 39, FanReason::fanFault}}},
        {"shortness before settling does not count",
         {{reading(4000, 1000), 10, none},
          {reading(4000, 1000), 30, none},
          {reading(4000, 1000), 44.9, none},
          {reading(4000, 1000), 45, FanReason::fanFault}}},
        {"within 15 % of the target keeps up", {{reading(4000, 3400), 24, none}, {reading(4000, 3400), 60, none}}},
        {"a rise of 25 rpm restarts the wait",
         {{reading(4000, 3000), 24, none},
          {reading(4000, 3025), 30, none},
          {reading(4000, 3030), 44.9, none},
          {reading(4000, 3030), 45, FanReason::fanFault}}},
        {"a rise under 25 rpm does not",
         {{reading(4000, 3000), 24, none},
          {reading(4000, 3024), 30, none},
          {reading(4000, 3024), 39, FanReason::fanFault}}},
        {"catching up clears it",
         {{reading(4000, 3000), 24, none},
          {reading(4000, 3500), 30, none},
          {reading(4000, 3000), 31, none},
          {reading(4000, 3000), 45.9, none},
          {reading(4000, 3000), 46, FanReason::fanFault}}},
        {"a speed that cannot be read counts as short",
         {{reading(4000, nan), 24, none}, {reading(4000, nan), 39, FanReason::fanFault}}},
        {"a foreign writer is named before a fault",
         {{reading(2000, 3000), 24, none},
          {reading(2050, 3000), 26, none},
          {reading(2100, 3000), 28, none},
          {reading(2150, 3000), 30, none},
          {reading(2200, 3000), 39, FanReason::anotherWriter}}},
    };
    for (const auto& c : cases) run(c.name, c.steps);
    run("a small target is judged by the 300 rpm margin",
        {{reading(1500, 1200), 24, none},
         {reading(1500, 1199), 25, none},
         {reading(1500, 1199), 40, FanReason::fanFault}},
        {1500});
}

TEST(TokenBucketTest, BurstsThenRefillsAtItsRate) {
    auto bucket = TokenBucket::make(5, 20, 0);
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(bucket.take(0)) << i;
    EXPECT_FALSE(bucket.take(0));
    EXPECT_TRUE(bucket.take(0.25));
    EXPECT_FALSE(bucket.take(0.25));
    EXPECT_FALSE(bucket.take(0.1));  // the clock went back: nothing is added
    EXPECT_FALSE(bucket.take(0.2));
    EXPECT_FALSE(bucket.take(nan));  // an unusable time changes nothing
    EXPECT_TRUE(bucket.take(0.3));
    EXPECT_TRUE(bucket.take(1000));
    EXPECT_EQ(bucket.tokens, 19);  // never above capacity
}

TEST(FanOwnershipTest, TheGreatestRequestWins) {
    using Change = FanOwnership<std::string>::Change;
    FanOwnership<std::string> owners;
    EXPECT_TRUE(owners.isEmpty());
    EXPECT_EQ(owners.effective(), std::nullopt);

    EXPECT_EQ(owners.set({0.25, false}, "A"), Change::apply({0.25, false}));
    EXPECT_EQ(owners.set({0.5, false}, "B"), Change::apply({0.5, false}));
    EXPECT_EQ(owners.set({0.25, false}, "C"), Change::unchanged());
    EXPECT_EQ(owners.set(FanRequest::max(), "C"), Change::apply(FanRequest::max()));
    EXPECT_EQ(owners.set({1.0, false}, "A"), Change::unchanged());  // a max request ranks above level 1
    EXPECT_EQ(owners.set({0.25, false}, "C"), Change::apply({1.0, false}));
    EXPECT_EQ(owners.set({0.25, false}, "A"), Change::apply({0.5, false}));
    EXPECT_EQ(owners.count(), 3u);
    EXPECT_EQ(owners.request("B"), (FanRequest{0.5, false}));

    EXPECT_EQ(owners.remove("B"), Change::apply({0.25, false}));
    EXPECT_EQ(owners.remove("nobody"), Change::unchanged());
    EXPECT_EQ(owners.remove("A"), Change::unchanged());
    EXPECT_EQ(owners.remove("C"), Change::release());
    EXPECT_TRUE(owners.isEmpty());
    EXPECT_EQ(owners.request("A"), std::nullopt);
}

}  // namespace
}  // namespace pellory
