#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <set>
#include <vector>

#include "fanshared/FanPolicy.h"
#include "fanshared/tests/FanTestValues.h"

namespace pellory {
namespace {

using fantests::infinity;
using fantests::limits;
using fantests::nan;

TEST(FanLimitsTest, OnlyAFiniteRangeFromZeroUpToTheCeilingIsValid) {
    const struct {
        double minimum, maximum;
        bool valid;
    } cases[] = {
        {1200, 6000, true},   {0.1, 20000, true},      {0, 5000, true},         {-100, 5000, false},
        {1200, 25000, false}, {1200, 1200, false},     {6000, 1200, false},      {nan, 6000, false},
        {1200, nan, false},   {1200, infinity, false}, {1200, 20000.001, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FanLimits::make(c.minimum, c.maximum).has_value(), c.valid) << c.minimum << " " << c.maximum;
    }
    EXPECT_EQ(FanLimits::of(FanReading{0, 2000, 1200, 6000, 3000, 1}), limits);
    EXPECT_EQ(FanLimits::of(FanReading{0, 2000, 0, 6000, 3000, 1}), FanLimits::make(0, 6000));
    EXPECT_EQ(FanLimits::of(FanReading{0, 2000, 0, 0, 3000, 1}), std::nullopt);
}

TEST(FanLimitsTest, ClampAndRequestFloor) {
    const std::pair<double, double> clamps[] = {{nan, 6000}, {-infinity, 1200}, {infinity, 6000},
                                                {100, 1200}, {7000, 6000},      {3000.5, 3000.5}};
    for (const auto& [rpm, expected] : clamps) EXPECT_EQ(limits.clamp(rpm), expected) << rpm;

    const std::pair<FanRequest, double> floors[] = {{{0, false}, 1200},
                                                    {{0.25, false}, 2400},
                                                    {{0.5, false}, 3600},
                                                    {FanRequest::max(), 6000},
                                                    {{1.5, false}, 6000}};
    for (const auto& [request, expected] : floors) EXPECT_EQ(limits.floor(request), expected) << request.level;
}

TEST(FanTargetTest, RoundsUpRaisesTheSafeMinimumAndRefusesTheImpossible) {
    const struct {
        double rpm, safe;
        std::optional<FanTarget> expected;
    } cases[] = {
        {2400.2, 1000, FanTarget{2401, 1200}},
        {6000.5, 1200, std::nullopt},
        {5999.5, 1200, FanTarget{6000, 1200}},
        {3000, 3000.5, std::nullopt},
        {3000, 3000, FanTarget{3000, 3000}},
        {nan, 1200, std::nullopt},
        {3000, infinity, std::nullopt},
        {800, 500, std::nullopt},  // below the fan minimum once the safe minimum is raised to it
    };
    for (const auto& c : cases) EXPECT_EQ(FanTarget::make(c.rpm, c.safe, limits), c.expected) << c.rpm;
}

TEST(FanPolicyTest, CurveFollowsTheDieTemperature) {
    const std::pair<double, double> cases[] = {{70, 1200},       {20, 1200},       {80, 3600}, {85, 4800},
                                               {90, 6000},       {94.9, 6000},     {95, 6000}, {nan, 6000},
                                               {infinity, 6000}, {-infinity, 6000}};
    for (const auto& [die, rpm] : cases) EXPECT_EQ(FanPolicy::curve(die, limits), rpm) << die;
}

TEST(FanPolicyTest, SafetyCurveLatchesTheMaximumFromNinetyFiveUntilBelowEightyFive) {
    // Each step: a temperature observed, the latch after it, and the curve's speed at 80 °C.
    const struct {
        std::optional<double> die;
        bool latched;
    } steps[] = {{90, false}, {96, true},    {90, true}, {nan, true},      {std::nullopt, true},
                 {85, true},  {84.9, false}, {95, true}, {infinity, true}, {70, false}};
    SafetyCurve curve;
    for (const auto& step : steps) {
        curve.observe(step.die);
        EXPECT_EQ(curve.isHardMax, step.latched) << step.die.value_or(-1);
        EXPECT_EQ(curve.rpm(80, limits), step.latched ? 6000 : 3600);
    }
    EXPECT_EQ(SafetyCurve{}.rpm(nan, limits), 6000);
    EXPECT_EQ(SafetyCurve{}.rpm(95, limits), 6000);
}

TEST(FanPolicyTest, BackstopFollowsThermalPressure) {
    const std::pair<ThermalPressure, double> cases[] = {{ThermalPressure::nominal, 1200},
                                                        {ThermalPressure::fair, 3600},
                                                        {ThermalPressure::serious, 6000},
                                                        {ThermalPressure::critical, 6000}};
    for (const auto& [pressure, rpm] : cases) EXPECT_EQ(FanPolicy::backstop(pressure, limits), rpm);

    EXPECT_EQ(thermalPressure(2), ThermalPressure::serious);
    EXPECT_EQ(thermalPressure(4), std::nullopt);
    EXPECT_EQ(thermalPressure(-1), std::nullopt);
    EXPECT_EQ(thermalPressureOfState(1), ThermalPressure::fair);
    EXPECT_EQ(thermalPressureOfState(7), ThermalPressure::critical);
}

TEST(FanPolicyTest, TargetTakesTheLargestAndAnyNotANumberGivesTheMaximum) {
    const struct {
        double floor, curve, backstop, decay, expected;
    } cases[] = {
        {2400, 1200, 1200, 0, 2400}, {2400, 1200, 1200, 3000, 3000}, {100, 200, 300, 400, 1200},
        {2400, nan, 1200, 0, 6000},  {2400, 1200, 1200, nan, 6000},  {9000, 1200, 1200, 0, 6000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FanPolicy::target(c.floor, c.curve, c.backstop, c.decay, limits), c.expected) << c.floor;
    }
}

TEST(FanPolicyTest, TargetToleranceIsTwoPercentOfTheRangeOrSixtyRpm) {
    EXPECT_EQ(FanPolicy::targetToleranceFor(limits), 96);
    EXPECT_EQ(FanPolicy::targetToleranceFor(*FanLimits::make(1000, 2000)), 60);
}

TEST(FanPolicyTest, BoostTargetComposesFloorCurveBackstopAndDecay) {
    SafetyCurve latched;
    latched.observe(96);
    const struct {
        const char* name;
        FanRequest request;
        double die;
        SafetyCurve curve;
        ThermalPressure pressure;
        double decay;
        FanTarget expected;
    } cases[] = {
        {"the request floor", {0.25, false}, 60, {}, ThermalPressure::nominal, 0, {2400, 1200}},
        {"the curve above the floor", {0.25, false}, 85, {}, ThermalPressure::nominal, 0, {4800, 4800}},
        {"serious pressure", {0.25, false}, 60, {}, ThermalPressure::serious, 0, {6000, 1200}},
        {"fair pressure", {0.25, false}, 60, {}, ThermalPressure::fair, 0, {3600, 1200}},
        {"the decay, rounded up", {0.25, false}, 60, {}, ThermalPressure::nominal, 3000.2, {3001, 1200}},
        {"the latch", {0.25, false}, 80, latched, ThermalPressure::nominal, 0, {6000, 6000}},
        {"no die temperature", {0.25, false}, nan, {}, ThermalPressure::nominal, 0, {6000, 6000}},
        {"a not-a-number decay", {0.25, false}, 60, {}, ThermalPressure::nominal, nan, {6000, 1200}},
        {"max", FanRequest::max(), 60, {}, ThermalPressure::nominal, 0, {6000, 1200}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FanPolicy::boostTarget(c.request, c.die, c.curve, c.pressure, c.decay, limits), c.expected) << c.name;
    }
}

TEST(FanPolicyTest, ParkTargetRunsOnTheSafetyCurveAndAtTheMaximumWithoutATemperature) {
    SafetyCurve latched;
    latched.observe(96);
    const struct {
        std::optional<double> die;
        SafetyCurve curve;
        FanTarget expected;
    } cases[] = {
        {60, {}, {1200, 1200}},        {80, {}, {3600, 3600}},           {80, latched, {6000, 6000}},
        {95, {}, {6000, 6000}},        {std::nullopt, {}, {6000, 6000}}, {nan, {}, {6000, 6000}},
        {-infinity, {}, {6000, 6000}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FanPolicy::parkTarget(c.die, c.curve, limits), c.expected) << c.die.value_or(-1);
    }
}

TEST(FanPolicyTest, PlansOrderTheWrites) {
    const std::vector<FanTarget> targets = {{2400, 1200}, {3000, 1300}};
    using W = FanWrite;
    EXPECT_EQ(FanPolicy::takeoverPlan(targets),
              (std::vector<W>{W::target(0, targets[0]), W::mode(0, FanMode::manual), W::target(1, targets[1]),
                              W::mode(1, FanMode::manual)}));
    EXPECT_EQ(FanPolicy::releasePlan(targets),
              (std::vector<W>{W::target(0, targets[0]), W::target(1, targets[1]), W::mode(0, FanMode::automatic),
                              W::mode(1, FanMode::automatic)}));
    EXPECT_EQ(FanPolicy::reassertPlan(3, targets[1]),
              (std::vector<W>{W::target(3, targets[1]), W::mode(3, FanMode::manual)}));
    EXPECT_TRUE(FanPolicy::takeoverPlan({}).empty());
    EXPECT_TRUE(FanPolicy::releasePlan({}).empty());
}

TEST(FanPolicyTest, ModesInTheSystemsHands) {
    EXPECT_EQ(fanMode(0), FanMode::automatic);
    EXPECT_EQ(fanMode(1), FanMode::manual);
    EXPECT_EQ(fanMode(3), std::nullopt);

    using Modes = std::vector<std::optional<std::int64_t>>;
    const std::pair<Modes, bool> handedBack[] = {{{}, false},     {{0, 3}, true}, {{0, std::nullopt}, false},
                                                 {{0, 1}, false}, {{2}, false},   {{3}, true}};
    for (const auto& [modes, expected] : handedBack) EXPECT_EQ(FanPolicy::isHandedBack(modes), expected);
    EXPECT_FALSE(FanPolicy::isSystemMode(std::nullopt));
}

TEST(FanPolicyTest, HandBackTargetsKeepFansNotKnownToBeBack) {
    using Modes = std::vector<std::optional<std::int64_t>>;
    const struct {
        std::set<std::int64_t> ours;
        Modes modes;
        std::vector<std::int64_t> expected;
    } cases[] = {
        {{2, 0}, {0, 1}, {2}}, {{0, 1}, {1, std::nullopt}, {0, 1}}, {{0, 1}, {3, 0}, {}}, {{-1, 1}, {1, 1}, {-1, 1}},
        {{}, {1}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FanPolicy::handBackTargets(c.ours, c.modes), c.expected);
        const std::vector<std::int64_t> listing(c.ours.begin(), c.ours.end());
        EXPECT_EQ(FanPolicy::journalMayGo(listing, c.modes), c.expected.empty());
    }
}

TEST(FanPolicyTest, ReleaseHandsBackOnlyWhatTheJournalListed) {
    using Journal = std::optional<std::vector<std::int64_t>>;
    const struct {
        std::vector<std::int64_t> manual;
        Journal journal;
        ReleaseRequest expected;
    } cases[] = {
        {{0, 1}, std::vector<std::int64_t>{1}, {{1}, std::nullopt, {}}},
        {{0, 1}, std::vector<std::int64_t>{2}, {{}, FanReason::anotherApp, {}}},
        {{0, 1}, std::nullopt, {{0, 1}, std::nullopt, {}}},
        {{}, std::vector<std::int64_t>{1}, {}},
        {{1, 0}, std::vector<std::int64_t>{0, 1}, {{1, 0}, std::nullopt, {}}},
    };
    for (const auto& c : cases) EXPECT_EQ(FanPolicy::release(c.manual, c.journal), c.expected);
}

TEST(FanPolicyTest, ReleaseUnrecordedNeedsATemperature) {
    using Journal = std::optional<std::vector<std::int64_t>>;
    const struct {
        std::vector<std::int64_t> manual;
        Journal journal;
        std::optional<double> die;
        ReleaseRequest expected;
    } cases[] = {
        {{0, 1}, std::vector<std::int64_t>{1}, 55, {{0, 1}, std::nullopt, {0}}},
        {{0, 1}, std::vector<std::int64_t>{1}, std::nullopt, {{}, FanReason::noTemperature, {}}},
        {{0, 1}, std::vector<std::int64_t>{1}, nan, {{}, FanReason::noTemperature, {}}},
        {{0, 1}, std::nullopt, 55, {{0, 1}, std::nullopt, {}}},
        {{}, std::nullopt, std::nullopt, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(FanPolicy::releaseUnrecorded(c.manual, c.journal, c.die), c.expected);
}

}  // namespace
}  // namespace pellory
