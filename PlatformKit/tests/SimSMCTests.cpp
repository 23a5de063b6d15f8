// The simulated fan controller: writes through the real blocks steer its thermal model.
#include <gtest/gtest.h>

#include <bit>

#include "PlatformKit/fans/SimSMC.h"

using namespace pellory::platform;
using namespace pellory::platform::smcblock;

namespace {

SMCBlock command(std::uint8_t code, std::string_view key, std::vector<std::uint8_t> bytes = {}) {
    SMCBlock block{};
    setU32(block, keyOffset, packCode(key));
    block[data8Offset] = code;
    setU32(block, keyInfoDataSizeOffset, static_cast<std::uint32_t>(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), block.begin() + bytesOffset);
    return block;
}

std::vector<std::uint8_t> floatBytes(float value) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    return {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
            static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)};
}

std::uint8_t resultOf(SimSMC& sim, const SMCBlock& block) { return sim.call(selector, block).value()[resultOffset]; }

}  // namespace

TEST(SimSMC, WritesSteerTheFansWhichFollowAtTheirRate) {
    SimSMC sim;
    sim.setFans({{1200, 6000, 1200, 1200, 0}, {1000, 5000, 1000, 1000, 0}});
    ASSERT_TRUE(sim.open());
    EXPECT_EQ(resultOf(sim, command(writeKey, "F0Tg", floatBytes(5000))), success);
    EXPECT_EQ(resultOf(sim, command(writeKey, "F0md", {1})), success);
    EXPECT_EQ(sim.fans()[0].mode, 1);
    EXPECT_EQ(sim.fans()[0].target, 5000);
    sim.step(2);
    EXPECT_EQ(sim.fans()[0].actual, 2200);  // 500 rpm a second
    sim.setSpinRate(1000);
    sim.step(10);
    EXPECT_EQ(sim.fans()[0].actual, 5000);
    EXPECT_EQ(sim.fans()[1].actual, 1000);  // the system's fan idles while the die is cool
    auto read = sim.call(selector, command(readKey, "F0Ac", std::vector<std::uint8_t>(4)));
    ASSERT_TRUE(read);
    EXPECT_EQ(std::bit_cast<float>(u32(*read, bytesOffset)), 5000.0f);

    EXPECT_EQ(resultOf(sim, command(writeKey, "F0Ac", floatBytes(1))), keyNotWritable);
    EXPECT_EQ(resultOf(sim, command(writeKey, "F0md", {1, 0})), sizeMismatch);
    EXPECT_EQ(resultOf(sim, command(readKey, "F0Ac", {0})), sizeMismatch);
    EXPECT_EQ(resultOf(sim, command(writeKey, "F7Tg", floatBytes(1))), keyNotFound);
    EXPECT_EQ(sim.call(selector, command(3, "F0Ac")).error(), smcReturnBadArgument);
    EXPECT_EQ(sim.call(1, command(readKey, "F0Ac", {0, 0, 0, 0})).error(), smcReturnBadArgument);
    sim.close();
    EXPECT_EQ(sim.call(selector, command(keyInfo, "F0Ac")).error(), smcReturnNotOpen);
}

TEST(SimSMC, TheDieFollowsTheLoadAndTheSystemsFansFollowTheDie) {
    SimSMC sim;
    sim.setFans({{1000, 5000, 1000, 1000, 0}});
    sim.setSpinRate(100000);
    sim.setLoad(1);
    sim.step(SimSMC::timeConstant / 2);
    const double halfway = sim.temperature();
    EXPECT_DOUBLE_EQ(halfway, SimSMC::ambient + SimSMC::heatRange / 2);
    for (int i = 0; i < 20; ++i) sim.step(SimSMC::timeConstant);
    EXPECT_GT(sim.temperature(), halfway);
    EXPECT_GT(sim.fans()[0].actual, 1000);                              // the system speeds its fan up as the die heats
    EXPECT_LT(sim.temperature(), SimSMC::ambient + SimSMC::heatRange);  // and the fan cools it
    sim.setLoad(0);
    for (int i = 0; i < 20; ++i) sim.step(SimSMC::timeConstant);
    EXPECT_NEAR(sim.temperature(), SimSMC::ambient, 0.01);
    EXPECT_EQ(sim.fans()[0].actual, 1000);
}

TEST(SimSMC, AReplayGivesTheSameRun) {
    const auto run = [] {
        SimSMC sim;
        sim.setFans({{1200, 6000, 1200, 1200, 0}, {1000, 5000, 1000, 1000, 1}});
        sim.setLoad(0.8);
        std::vector<double> trace;
        for (int i = 0; i < 50; ++i) {
            sim.step(0.5);
            trace.push_back(sim.temperature());
            trace.push_back(sim.fans()[0].actual);
        }
        return trace;
    };
    EXPECT_EQ(run(), run());
}

TEST(SimSMC, TheKeyTableAnswersForcedResultsAndListsItsKeys) {
    SimSMC sim;
    sim.setKey("Ftst", "ui8 ", {0}, attributeReadable | attributeWritable);
    ASSERT_TRUE(sim.open());
    EXPECT_EQ(resultOf(sim, command(keyInfo, "Ftst")), success);
    sim.setResult("Ftst", 0x82);
    EXPECT_EQ(resultOf(sim, command(keyInfo, "Ftst")), 0x82);
    sim.setResult("Ftst", 0);
    EXPECT_EQ(resultOf(sim, command(writeKey, "Ftst", {1})), success);
    EXPECT_EQ(sim.key("Ftst")->bytes, std::vector<std::uint8_t>{1});
    sim.failCalls(smcReturnNotPrivileged);
    EXPECT_EQ(sim.call(selector, command(keyInfo, "Ftst")).error(), smcReturnNotPrivileged);
    sim.failCalls(std::nullopt);
    SMCBlock at{};
    at[data8Offset] = keyAtIndex;
    EXPECT_EQ(u32(sim.call(selector, at).value(), keyOffset), packCode("Ftst"));
    setU32(at, data32Offset, 1);
    EXPECT_EQ(sim.call(selector, at).value()[resultOffset], keyNotFound);
}
