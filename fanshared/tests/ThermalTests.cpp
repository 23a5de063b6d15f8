#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "PlatformKit/fans/SimTemperatureSensors.h"
#include "PlatformKit/testing/CapturingLogSink.h"
#include "fanshared/DieTemperature.h"
#include "fanshared/ThermalSensors.h"
#include "fanshared/tests/FanTestValues.h"

namespace pellory {
namespace {

using fantests::infinity;
using fantests::nan;

TEST(ThermalFilterTest, OnlyFiniteReadingsFromFiveToOneHundredThirtyArePlausible) {
    const std::pair<double, bool> cases[] = {{5.0, true},       {130.0, true},      {61.5, true},
                                             {4.999, false},    {130.001, false},   {nan, false},
                                             {infinity, false}, {-infinity, false}, {-40, false}};
    for (const auto& [celsius, plausible] : cases) EXPECT_EQ(ThermalFilter::isPlausible(celsius), plausible) << celsius;
}

TEST(ThermalFilterTest, SummarizeCountsAndTakesTheHottestPlausibleReading) {
    const struct {
        std::vector<double> celsius;
        ThermalSummary summary;
    } cases[] = {
        {{45.0, 200.0, 4.0, 61.5}, {2, 61.5, false}},
        {{}, {0, std::nullopt, false}},
        {{nan, 140.0}, {0, std::nullopt, false}},
        {{130.0, 5.0}, {2, 130.0, false}},
    };
    for (const auto& c : cases) EXPECT_EQ(ThermalFilter::summarize(c.celsius), c.summary);
}

TEST(ThermalFilterTest, AssessFindsReadingsThatStoppedChanging) {
    // Each step: readings at a time, and whether the summary is stale then.
    struct Step {
        std::vector<double> celsius;
        double at;
        bool stale;
    };
    const struct {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"stale thirty seconds after the last change",
         {{{50, 60}, 100, false}, {{50, 60}, 110, false}, {{50, 60}, 129.9, false}, {{50, 60}, 130, true}}},
        {"a change clears it and restarts the window",
         {{{50, 60}, 100, false},
          {{50, 60}, 130, true},
          {{50, 61}, 131, false},
          {{50, 61}, 160, false},
          {{50, 61}, 161, true}}},
        {"the order of the readings counts", {{{50, 60}, 100, false}, {{60, 50}, 130, false}, {{60, 50}, 159, false}}},
        {"the clock going back restarts the window",
         {{{50, 60}, 100, false}, {{50, 60}, 90, false}, {{50, 60}, 119, false}, {{50, 60}, 120, true}}},
        {"implausible readings are not compared", {{{50, nan}, 100, false}, {{50, 200}, 130, true}}},
        {"only implausible readings clear the state",
         {{{50}, 100, false}, {{200}, 120, false}, {{50}, 131, false}, {{50}, 160, false}, {{50}, 161, true}}},
        {"a reading that changes by its last bit is a change",
         {{{50}, 100, false}, {{std::nextafter(50.0, 51.0)}, 130, false}}},
    };
    for (const auto& c : cases) {
        ThermalFilter filter;
        for (const auto& step : c.steps) {
            const auto summary = filter.assess(step.celsius, step.at);
            EXPECT_EQ(summary.isStale, step.stale) << c.name << " at " << step.at;
            EXPECT_EQ(summary, (ThermalSummary{ThermalFilter::summarize(step.celsius).validCount,
                                               ThermalFilter::summarize(step.celsius).hottest, step.stale}))
                << c.name << " at " << step.at;
        }
    }
}

TEST(ThermalFilterTest, OnlyAFreshSummaryWithReadingsIsUsable) {
    EXPECT_FALSE((ThermalSummary{3, 70.0, true}.isUsable()));
    EXPECT_FALSE((ThermalSummary{0, std::nullopt, false}.isUsable()));
    EXPECT_TRUE((ThermalSummary{1, 70.0, false}.isUsable()));
}

platform::DieSensor sensor(const std::string& identity) { return {identity, "coretemp " + identity}; }

TEST(ThermalSensorsTest, ReadsEveryAnsweringSensorInTheOrderOfItsIdentity) {
    auto sim = std::make_shared<platform::SimTemperatureSensors>();
    sim->set(sensor("b"), 61.5);
    sim->set(sensor("a"), 200.0);  // implausible, still listed
    sim->set(sensor("c"), 48.0);
    sim->setAnswers("c", false);
    ThermalSensors sensors(sim);
    const std::vector<DieTemperature> expected = {{"a", "coretemp a", 200.0}, {"b", "coretemp b", 61.5}};
    EXPECT_EQ(sensors.read(), expected);
    EXPECT_EQ(sensors.read(), expected);
    EXPECT_EQ(sim->lookUps(), 1u);        // found once, then only read
    EXPECT_EQ(sensors.knownCount(), 3u);  // the silent one is still known
}

TEST(ThermalSensorsTest, LooksAgainWhenTheKnownSensorsFallSilentOrAfterReenumerate) {
    auto sim = std::make_shared<platform::SimTemperatureSensors>();
    sim->set(sensor("old"), 50);
    ThermalSensors sensors(sim);
    EXPECT_EQ(sensors.read().size(), 1u);
    // The device went away and came back under another identity.
    sim->remove("old");
    sim->set(sensor("new"), 52);
    EXPECT_EQ(sensors.read(), (std::vector<DieTemperature>{{"new", "coretemp new", 52}}));
    EXPECT_EQ(sim->lookUps(), 2u);
    // A sensor added beside answering ones is found only when asked to look again.
    sim->set(sensor("more"), 53);
    EXPECT_EQ(sensors.read().size(), 1u);
    sensors.reenumerate();
    EXPECT_EQ(sensors.read().size(), 2u);
    EXPECT_EQ(sim->lookUps(), 3u);
}

TEST(ThermalSensorsTest, SensorsNotFoundAtFirstAreFoundOnALaterRead) {
    auto sim = std::make_shared<platform::SimTemperatureSensors>();
    ThermalSensors sensors(sim);
    EXPECT_TRUE(sensors.read().empty());
    EXPECT_TRUE(sensors.read().empty());
    EXPECT_EQ(sim->lookUps(), 2u);
    sim->set(sensor("late"), 45);
    EXPECT_EQ(sensors.read(), (std::vector<DieTemperature>{{"late", "coretemp late", 45}}));
    const auto lookUps = sim->lookUps();
    EXPECT_EQ(sensors.read().size(), 1u);
    EXPECT_EQ(sim->lookUps(), lookUps);
}

TEST(ThermalSensorsTest, AFailedLookUpIsLoggedOnceUntilOneWorksAgain) {
    platform::testing::CapturedLog log;
    auto sim = std::make_shared<platform::SimTemperatureSensors>();
    sim->setLookUpFailure("The hardware monitors in /sys/class/hwmon could not be read: Permission denied.");
    ThermalSensors sensors(sim);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(sensors.read().empty());
    const platform::LogRecord line{"com.veskor.pellory", "fans", platform::LogLevel::error,
                                   "Could not open the hardware monitors for the temperature sensors: The hardware "
                                   "monitors in /sys/class/hwmon could not be read: Permission denied."};
    EXPECT_EQ(log.records(), std::vector<platform::LogRecord>{line});
    sim->setLookUpFailure(std::nullopt);
    sim->set(sensor("a"), 40);
    EXPECT_EQ(sensors.read().size(), 1u);
    sim->remove("a");
    sim->setLookUpFailure("The hardware monitors in /sys/class/hwmon could not be read: Permission denied.");
    EXPECT_TRUE(sensors.read().empty());
    EXPECT_EQ(log.records(), (std::vector<platform::LogRecord>{line, line}));
}

}  // namespace
}  // namespace pellory
