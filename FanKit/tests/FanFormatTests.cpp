#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "FanKit/FanFormat.h"

namespace pellory {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();
const std::string figureSpace = "\u2007";  // figure space

FanReading fan(double actual, double target = 0, std::optional<std::int64_t> mode = 0, double minimum = 1200,
               double maximum = 5800) {
    return {0, actual, minimum, maximum, target, mode};
}

TEST(FanFormatTest, NumbersAreGroupedCompactedAndDashedWhenNotFinite) {
    const struct {
        double value;
        const char* grouped;
        const char* compact;
    } cases[] = {
        {999.4, "999", "999"},     {1234.5, "1,235", "1.2k"},       {-1500, "-1,500", "-1.5k"},
        {-0.4, "0", "-0"},         {9949, "9,949", "9.9k"},         {9950, "9,950", "10k"},
        {12345, "12,345", "12k"},  {999.6, "1,000", "1.0k"},        {1e15, "1,000,000,000,000", "1000000000000k"},
        {nan, "\u2013", "\u2013"}, {-infinity, "\u2013", "\u2013"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(FanFormat::grouped(c.value), c.grouped);
        EXPECT_EQ(FanFormat::compact(c.value), c.compact);
    }
    EXPECT_EQ(FanFormat::rpm(1234), "1,234 rpm");
    EXPECT_EQ(FanFormat::degrees(45.2), "45°");
    EXPECT_EQ(FanFormat::degrees(nan), "\u2013");
    EXPECT_EQ(FanFormat::range(fan(0)), "1,200\u20135,800 rpm");
}

TEST(FanFormatTest, ARangeSaysWhichLimitsAreEstimated) {
    const struct {
        bool minimumDerived, maximumDerived;
        const char* text;
    } cases[] = {
        {false, false, "1,200\u20135,800 rpm"},
        {true, false, "1,200\u20135,800 rpm (minimum estimated)"},
        {false, true, "1,200\u20135,800 rpm (maximum estimated)"},
        {true, true, "1,200\u20135,800 rpm (estimated)"},
    };
    for (const auto& c : cases) {
        FanReading reading = fan(0);
        reading.minimumDerived = c.minimumDerived;
        reading.maximumDerived = c.maximumDerived;
        EXPECT_EQ(FanFormat::range(reading), c.text);
    }
}

TEST(FanFormatTest, SpeedsNameEachFanOrTheSpanOrWhatTheyAreSpinningUpTo) {
    const struct {
        const char* name;
        std::vector<FanReading> fans;
        bool controlling;
        std::optional<std::string> text;
    } cases[] = {
        {"no fan", {}, false, std::nullopt},
        {"stopped, not held", {fan(0)}, false, "Off"},
        {"stopped, held in manual", {fan(0, 1800, 1)}, false, "Spinning up to 1,800 rpm"},
        {"stopped while controlling", {fan(0, 1200), fan(0, 2400)}, true, "Spinning up to 1,200\u20132,400 rpm"},
        {"no usable target", {fan(0, 0), fan(0.5, nan)}, true, "Spinning up\u2026"},
        {"four fans", {fan(1200), fan(1300), fan(1400), fan(1500)}, false, "1,200\u20131,500 rpm"},
        {"three fans", {fan(1200), fan(1300), fan(1400)}, false, "1,200 \u00B7 1,300 \u00B7 1,400 rpm"},
        {"one fan rounding up", {fan(999.6)}, false, "1,000 rpm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FanFormat::speeds(c.fans, c.controlling), c.text);
    }
}

TEST(FanFormatTest, StoppedAndHeldFans) {
    EXPECT_FALSE(FanFormat::areStopped(std::vector<FanReading>{}));
    EXPECT_TRUE(FanFormat::areStopped(std::vector{fan(0.4), fan(0.9)}));
    EXPECT_FALSE(FanFormat::areStopped(std::vector{fan(1.0)}));
    EXPECT_TRUE(FanFormat::areHeld(std::vector{fan(0), fan(0, 1.0, 1)}));
    EXPECT_FALSE(FanFormat::areHeld(std::vector{fan(0, 0.5, 1), fan(0, 3000, 0), fan(0, infinity, 1)}));
}

TEST(FanFormatTest, FloorsFollowTheLevelWithinEachUsableRange) {
    const struct {
        const char* name;
        std::vector<FanReading> fans;
        double level;
        std::optional<std::string> text;
    } cases[] = {
        {"half", {fan(0)}, 0.5, "3,500 rpm"},
        {"above one", {fan(0)}, 1.7, "5,800 rpm"},
        {"below zero", {fan(0)}, -1, "1,200 rpm"},
        {"level not finite", {fan(0)}, nan, std::nullopt},
        {"unusable limits left out", {fan(0), fan(0, 0, 0, -1, 5000), fan(0, 0, 0, 2000, 2000)}, 0.5, "3,500 rpm"},
        {"a fan that may stop", {fan(0), fan(0, 0, 0, 0, 5000)}, 0.5, "3,500 \u00B7 2,500 rpm"},
        {"above the ceiling", {fan(0, 0, 0, 1000, 25000)}, 0.5, std::nullopt},
        {"two fans", {fan(0), fan(0, 0, 0, 1000, 3000)}, 0.5, "3,500 \u00B7 2,000 rpm"},
        {"four fans",
         {fan(0), fan(0, 0, 0, 1000, 3000), fan(0, 0, 0, 1000, 2000), fan(0, 0, 0, 2000, 8000)},
         1,
         "2,000\u20138,000 rpm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FanFormat::floors(c.fans, c.level), c.text);
    }
    const std::vector fans{fan(0)};
    EXPECT_EQ(FanFormat::floors(fans, FanPreset::boost25), "2,350 rpm");
    EXPECT_EQ(FanFormat::floors(fans, FanPreset::max), "5,800 rpm");
    EXPECT_EQ(FanFormat::floors(fans, FanPreset::automatic), std::nullopt);

    // A floor over an estimated range is itself an estimate.
    FanReading estimated = fan(0, 0, 0, 300, 1300);
    estimated.maximumDerived = true;
    EXPECT_EQ(FanFormat::floors(std::vector{fan(0), estimated}, 0.5), "about 3,500 \u00B7 800 rpm");
    estimated.minimum = 1300;  // no usable range: nothing of it counts
    EXPECT_EQ(FanFormat::floors(std::vector{fan(0), estimated}, 0.5), "3,500 rpm");
    EXPECT_EQ(FanFormat::floors(fans, FanPreset::toggleBoost), std::nullopt);
}

TEST(FanFormatTest, TheReadoutIsPaddedToFourVisibleCharacters) {
    EXPECT_EQ(FanFormat::readoutRPM(2345), "2.3k");
    EXPECT_EQ(FanFormat::readoutRPM(12000), figureSpace + "12k");
    EXPECT_EQ(FanFormat::readoutRPM(-50), "0.0k");
    EXPECT_EQ(FanFormat::readoutRPM(1234567), "1235k");
    EXPECT_EQ(FanFormat::readoutRPM(nan), figureSpace + figureSpace + figureSpace + "\u2013");
    EXPECT_EQ(FanFormat::readoutCelsius(45.4), figureSpace + "45°");
    EXPECT_EQ(FanFormat::readoutCelsius(infinity), figureSpace + figureSpace + figureSpace + "\u2013");

    const std::vector<FanReading> none, spinning{fan(1800), fan(nan), fan(2600)}, unreadable{fan(nan)};
    const struct {
        const char* name;
        MenuBarReadout choice;
        const std::vector<FanReading>& fans;
        std::optional<double> hottest;
        std::optional<std::string> text;
    } cases[] = {
        {"off", MenuBarReadout::off, spinning, 52, std::nullopt},
        {"fastest fan", MenuBarReadout::fanSpeed, spinning, 52, "2.6k"},
        {"no fans: the temperature", MenuBarReadout::fanSpeed, none, 52, figureSpace + "52°"},
        {"unreadable fans: the temperature", MenuBarReadout::fanSpeed, unreadable, 52, figureSpace + "52°"},
        {"nothing at all", MenuBarReadout::fanSpeed, none, std::nullopt, std::nullopt},
        {"temperature", MenuBarReadout::chipTemperature, spinning, 61.6, figureSpace + "62°"},
        {"no temperature", MenuBarReadout::chipTemperature, spinning, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FanFormat::readout(c.choice, c.fans, c.hottest), c.text);
    }
}

TEST(FanFormatTest, LimitsAreUsableOnlyWithinTheCeiling) {
    EXPECT_EQ(FanLimits::of(fan(0)), FanLimits::make(1200, 5800));
    for (const auto& reading : {fan(0, 0, 0, -1, 5000), fan(0, 0, 0, 3000, 3000), fan(0, 0, 0, 4000, 3000),
                                fan(0, 0, 0, nan, 3000), fan(0, 0, 0, 1000, infinity), fan(0, 0, 0, 1000, 20001)})
        EXPECT_EQ(FanLimits::of(reading), std::nullopt) << reading.minimum << " " << reading.maximum;
    EXPECT_TRUE(FanLimits::of(fan(0, 0, 0, 1000, 20000)));
    EXPECT_TRUE(FanLimits::of(fan(0, 0, 0, 0, 5000)));
}

}  // namespace
}  // namespace pellory
