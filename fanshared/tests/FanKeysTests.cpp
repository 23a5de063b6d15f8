// The fan layout and readings over the simulated controller.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "PlatformKit/fans/SimSMC.h"
#include "fanshared/FanKeys.h"
#include "fanshared/tests/FanTestValues.h"

using namespace pellory;
using platform::SimSMC;
using Kind = SMCError::Kind;
using Mode = FanLayout::ModeKey;

TEST(FanKeys, KeyNames) {
    EXPECT_EQ(FanKeys::actual(0), "F0Ac");
    EXPECT_EQ(FanKeys::target(1), "F1Tg");
    EXPECT_EQ(FanKeys::minimum(2), "F2Mn");
    EXPECT_EQ(FanKeys::maximum(9), "F9Mx");
    EXPECT_EQ(FanKeys::mode(3, Mode::lowercase), "F3md");
    EXPECT_EQ(FanKeys::mode(3, Mode::uppercase), "F3Md");
    EXPECT_TRUE(FanKeys::speedType.matches({4, "flt ", 0}));
    EXPECT_FALSE(FanKeys::modeType.matches({2, "ui8 ", 0}));
    EXPECT_FALSE(FanKeys::countType.matches({1, "flag", 0}));
}

TEST(FanKeys, DiscoverDecidesFromCountAndProbes) {
    struct Case {
        std::optional<std::int64_t> count;
        std::vector<std::string> present;
        FanLayout layout;
        std::vector<std::string> asked;
    } cases[] = {
        {std::nullopt, {"F0md"}, FanLayout::fanless(), {}},
        {0, {"F0md"}, FanLayout::fanless(), {}},
        {-3, {}, FanLayout::fanless(), {}},
        {2, {"F0md", "F0Md", "Ftst"}, {2, Mode::lowercase, true}, {"F0md", "Ftst"}},
        {2, {"F0Md"}, {2, Mode::uppercase, false}, {"F0md", "F0Md", "Ftst"}},
        {12, {}, {10, std::nullopt, false}, {"F0md", "F0Md", "Ftst"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> asked;
        const auto layout = FanKeys::discover(c.count, [&](std::string_view key) {
            asked.emplace_back(key);
            return std::find(c.present.begin(), c.present.end(), key) != c.present.end();
        });
        EXPECT_EQ(layout, c.layout) << c.count.value_or(-99);
        EXPECT_EQ(asked, c.asked) << c.count.value_or(-99);
    }
}

namespace {

struct FanKeysFixture : ::testing::Test {
    std::shared_ptr<SimSMC> sim = std::make_shared<SimSMC>();
    SMCReader reader{sim};
    void SetUp() override {
        sim->setFans({{1200, 6000, 1500, 1400, 0}, {1000, 5000, 2000, 2100, 1}});
        ASSERT_TRUE(reader.open());
    }
    // Key information is cached per connection, so a key whose type a test changes needs a new one.
    void reopen() {
        reader.close();
        ASSERT_TRUE(reader.open());
    }
};

}  // namespace

TEST_F(FanKeysFixture, DiscoverReadsTheCount) {
    struct Case {
        const char* type;
        std::vector<std::uint8_t> bytes;
        int fanCount;
    } cases[] = {
        {"ui8 ", {12}, 10},
        {"ui8 ", {0}, 0},
        {"flt ", SMCValue::encodeFloat(2.5f), 0},
        {"flt ", SMCValue::encodeFloat(2.0f), 2},
    };
    for (const auto& c : cases) {
        sim->setKey("FNum", c.type, c.bytes);
        reopen();
        auto layout = FanKeys::discover(reader);
        ASSERT_TRUE(layout) << layout.error().description();
        EXPECT_EQ(layout->fanCount, c.fanCount) << c.type << int(c.bytes[0]);
    }
    sim->setKey("FNum", "ch8*", {2});
    reopen();
    EXPECT_EQ(FanKeys::discover(reader).error(), SMCError::unexpectedType("ch8*"));
    sim->removeKey("FNum");
    reopen();
    EXPECT_EQ(FanKeys::discover(reader), FanLayout::fanless());
    sim->setResult("FNum", 0x82);
    EXPECT_EQ(FanKeys::discover(reader).error(), SMCError::of(Kind::firmwareHoldingKey));
}

TEST_F(FanKeysFixture, AFailedProbeStillLetsTheOthersRunThenFails) {
    sim->setKey("Ftst", "ui8 ", {0});
    sim->setResult("F0md", 0x82);
    const int before = sim->calls(9);
    EXPECT_EQ(FanKeys::discover(reader).error(), SMCError::of(Kind::firmwareHoldingKey));
    EXPECT_EQ(sim->calls(9) - before, 4);  // FNum, F0md, F0Md, Ftst
    sim->setResult("F0md", 0);
    EXPECT_EQ(FanKeys::discover(reader), (FanLayout{2, Mode::lowercase, true}));
}

TEST_F(FanKeysFixture, ReadsEveryFanInOrder) {
    auto layout = FanKeys::discover(reader);
    ASSERT_TRUE(layout);
    EXPECT_EQ(*layout, (FanLayout{2, Mode::lowercase, false}));
    EXPECT_EQ(FanKeys::readFans(reader, *layout),
              (std::vector<FanReading>{{0, 1500, 1200, 6000, 1400, 0}, {1, 2000, 1000, 5000, 2100, 1}}));
}

TEST(FanKeys, UpperCaseModeKeyIsReadForEveryFan) {
    auto sim = std::make_shared<SimSMC>();
    sim->setFans({{1200, 6000, 1500, 1400, 3}, {1000, 5000, 2000, 2100, 1}}, true);
    SMCReader reader(sim);
    ASSERT_TRUE(reader.open());
    auto layout = FanKeys::discover(reader);
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->modeKey, Mode::uppercase);
    auto fans = FanKeys::readFans(reader, *layout);
    ASSERT_TRUE(fans);
    EXPECT_EQ((*fans)[0].mode, 3);
    EXPECT_EQ((*fans)[1].mode, 1);
}

TEST_F(FanKeysFixture, ModesThatAreMissingOrNotWholeReadAsNone) {
    const FanLayout layout{2, Mode::lowercase, false};
    sim->removeKey("F1md");
    reopen();
    auto fans = FanKeys::readFans(reader, layout);
    ASSERT_TRUE(fans);
    EXPECT_EQ((*fans)[1].mode, std::nullopt);
    EXPECT_EQ((*fans)[1].target, 2100);

    sim->setKey("F1md", "flt ", SMCValue::encodeFloat(1.5f));
    reopen();
    EXPECT_EQ(FanKeys::readFans(reader, layout).value()[1].mode, std::nullopt);
    sim->setKey("F1md", "ch8*", {1});
    reopen();
    EXPECT_EQ(FanKeys::readFans(reader, layout).value()[1].mode, std::nullopt);
    sim->setKey("F1md", "ui16", {0, 1});
    reopen();
    EXPECT_EQ(FanKeys::readFans(reader, layout).value()[1].mode, 1);

    const int reads = sim->calls(5);
    fans = FanKeys::readFans(reader, {2, std::nullopt, false});
    EXPECT_EQ((*fans)[0].mode, std::nullopt);
    EXPECT_EQ(sim->calls(5) - reads, 8);  // speeds only
}

TEST_F(FanKeysFixture, ASpeedThatCannotBeReadFailsTheWholeCall) {
    const FanLayout layout{2, Mode::lowercase, false};
    sim->removeKey("F1Tg");
    reopen();
    EXPECT_EQ(FanKeys::readFans(reader, layout).error(), SMCError::of(Kind::keyNotFound));
    sim->setKey("F1Tg", "ch8*", {1, 2, 3, 4});
    reopen();
    EXPECT_EQ(FanKeys::readFans(reader, layout).error(), SMCError::unexpectedType("ch8*"));
    EXPECT_EQ(FanKeys::readFans(reader, layout).error().description(),
              "The fan controller key holds an unexpected type (ch8*).");
    sim->setKey("F1Tg", "ui16", {0x07, 0xD0});  // any number is accepted
    reopen();
    EXPECT_EQ(FanKeys::readFans(reader, layout).value()[1].target, 2000);
    sim->setResult("F0md", 0x85);
    EXPECT_EQ(FanKeys::readFans(reader, layout).error(), SMCError::of(Kind::keyNotReadable));
}

TEST_F(FanKeysFixture, DerivedLimitsAreReadWhereTheControllerNamesThem) {
    const FanLayout layout{2, Mode::lowercase, false};
    sim->setKey("F1Dl", "ui8 ", {2});
    reopen();
    auto fans = FanKeys::readFans(reader, layout);
    ASSERT_TRUE(fans);
    EXPECT_FALSE((*fans)[0].minimumDerived || (*fans)[0].maximumDerived);  // no key: both measured
    EXPECT_FALSE((*fans)[1].minimumDerived);
    EXPECT_TRUE((*fans)[1].maximumDerived);
    sim->setKey("F1Dl", "ui8 ", {3});
    reopen();
    EXPECT_TRUE(FanKeys::readFans(reader, layout).value()[1].minimumDerived);
    sim->setResult("F1Dl", 0x85);
    EXPECT_EQ(FanKeys::readFans(reader, layout).error(), SMCError::of(Kind::keyNotReadable));
}

TEST(FanKeys, FanlessReadsNothing) {
    auto sim = std::make_shared<SimSMC>();
    SMCReader reader(sim);
    ASSERT_TRUE(reader.open());
    EXPECT_EQ(FanKeys::discover(reader), FanLayout::fanless());  // no FNum at all
    EXPECT_EQ(FanKeys::readFans(reader, FanLayout::fanless()), std::vector<FanReading>{});
    EXPECT_EQ(sim->calls(5), 0);
    reader.close();
    EXPECT_EQ(FanKeys::readFans(reader, FanLayout::fanless()), std::vector<FanReading>{});
}

TEST(FanReading, RangeFractionStaysWithinTheRange) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double actual, minimum, maximum, fraction;
    } cases[] = {
        {3600, 1200, 6000, 0.5}, {1000, 1200, 6000, 0}, {7000, 1200, 6000, 1},
        {2000, 2000, 2000, 0},   {2000, 3000, 1000, 0}, {NAN, 1200, 6000, 0},
        {inf, 1200, 6000, 0},    {2000, -inf, 6000, 0}, {2000, 1200, NAN, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ((FanReading{0, c.actual, c.minimum, c.maximum, 0, std::nullopt}.rangeFraction()), c.fraction)
            << c.actual << " " << c.minimum << " " << c.maximum;
}
