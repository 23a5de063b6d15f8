// The parameter block, typed values, errors and the reader over the simulated controller.
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "PlatformKit/fans/SimSMC.h"
#include "fanshared/SMCReader.h"
#include "fanshared/tests/FanTestValues.h"

using namespace pellory;
using platform::SimSMC;
using Kind = SMCError::Kind;
using Bytes = std::vector<std::uint8_t>;

TEST(SMCParamStruct, LayoutIsTheWireLayout) {
    EXPECT_TRUE(SMCLayout::isValid());
    EXPECT_EQ(SMCLayout::summary(), "80 bytes, keyInfo @28, result @40, data32 @44, bytes @48 (OK)");
    EXPECT_EQ(SMCLayout::describe(88, 32, 44, 48, 52),
              "88 bytes, keyInfo @32, result @44, data32 @48, bytes @52 "
              "(expected 80 bytes, keyInfo @28, result @40, data32 @44, bytes @48)");
    EXPECT_EQ(SMCLayout::describe(80, std::nullopt, 40, 44, 48).substr(0, 25), "80 bytes, keyInfo @?, res");
}

TEST(SMCParamStruct, FieldsLandAtTheirOffsetsAndRoundTrip) {
    SMCParamStruct block;
    block.key = 0x464E756D;
    block.keyInfoDataSize = 4;
    block.keyInfoDataType = 0x666C7420;
    block.keyInfoAttributes = 0xC0;
    block.result = 0x84;
    block.data8 = 9;
    block.data32 = 0x01020304;
    block.bytes[0] = 0xAB;
    block.bytes[31] = 0xCD;
    const auto raw = block.block();
    EXPECT_EQ(raw[0], 0x6D);  // native little-endian
    EXPECT_EQ(raw[3], 0x46);
    EXPECT_EQ(raw[28], 4);
    EXPECT_EQ(raw[32], 0x20);
    EXPECT_EQ(raw[36], 0xC0);
    EXPECT_EQ(raw[40], 0x84);
    EXPECT_EQ(raw[42], 9);
    EXPECT_EQ(raw[44], 0x04);
    EXPECT_EQ(raw[48], 0xAB);
    EXPECT_EQ(raw[79], 0xCD);
    EXPECT_EQ(SMCParamStruct::from(raw).block(), raw);
    EXPECT_EQ(SMCParamStruct{}.block(), platform::SMCBlock{});
    EXPECT_EQ(smcCommand(5), SMCCommand::readKey);
    EXPECT_EQ(smcCommand(9), SMCCommand::keyInfo);
    EXPECT_EQ(smcCommand(6), std::nullopt);
}

TEST(FourCC, PacksExactlyFourScalarsBelow256) {
    EXPECT_EQ(FourCC::pack("FNum"), 0x464E756Du);
    EXPECT_EQ(FourCC::pack("flt "), 0x666C7420u);
    EXPECT_EQ(FourCC::pack("\xC3\xA9"
                           "abc"),
              0xE9616263u);  // é is one scalar below 256
    for (const char* bad : {"", "FNu", "FNumb", "F\xC4\x80um", "F\xE2\x82\xACum", "\xC3"})
        EXPECT_EQ(FourCC::pack(bad), std::nullopt) << bad;
    EXPECT_EQ(FourCC::unpack(0x464E756D), "FNum");
    EXPECT_EQ(FourCC::unpack(0xE9616263),
              "\xC3\xA9"
              "abc");
    EXPECT_EQ(FourCC::unpack(0x41000042), std::string("A\0\0B", 4));
}

TEST(SMCValue, NumbersByTypeAndByteCount) {
    const Bytes twoThousand = SMCValue::encodeFloat(2000.0f);
    struct Case {
        const char* type;
        Bytes bytes;
        std::optional<double> number;
    } cases[] = {
        {"flt ", twoThousand, 2000.0},
        {"flt ", {0, 0}, std::nullopt},
        {"ui8 ", {7}, 7.0},
        {"ui8 ", {}, std::nullopt},
        {"flag", {1}, 1.0},
        {"ui16", {0x01, 0x02}, 258.0},
        {"ui16", {0x01}, std::nullopt},
        {"ui32", {0, 0, 1, 0}, 256.0},
        {"ui32", {0, 1, 0}, std::nullopt},
        {"fpe2", {0x1F, 0x40}, 2000.0},
        {"sp78", {0x1F, 0x40}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ((SMCValue{c.type, c.bytes}.number()), c.number) << c.type;
    EXPECT_EQ(twoThousand, (Bytes{0x00, 0x00, 0xFA, 0x44}));
    EXPECT_EQ(SMCValue::decodeUnsigned({0, 0, 1}), std::nullopt);
    EXPECT_EQ(SMCValue::decodeUnsigned({0, 0, 1, 0}), 256u);
    EXPECT_EQ(SMCValue::encodeUInt16(0x1F40), (Bytes{0x1F, 0x40}));
    EXPECT_EQ(SMCValue::encodeUInt32(0x01020304), (Bytes{1, 2, 3, 4}));
}

TEST(SMCValue, FPE2EncodesQuartersInRange) {
    EXPECT_EQ(SMCValue::encodeFPE2(2000.0), (Bytes{0x1F, 0x40}));
    EXPECT_EQ(SMCValue::encodeFPE2(0.1), (Bytes{0x00, 0x00}));
    EXPECT_EQ(SMCValue::encodeFPE2(0.125), (Bytes{0x00, 0x01}));  // halves away from zero
    EXPECT_EQ(SMCValue::encodeFPE2(16383.75), (Bytes{0xFF, 0xFF}));
    for (double bad : {-1.0, 20000.0, std::nan("")}) EXPECT_EQ(SMCValue::encodeFPE2(bad), std::nullopt) << bad;
}

TEST(SMCError, ResultsAndReturnsMapToCases) {
    EXPECT_EQ(SMCError::fromResult(0), std::nullopt);
    EXPECT_EQ(SMCError::fromResult(0x82), SMCError::of(Kind::firmwareHoldingKey));
    EXPECT_EQ(SMCError::fromResult(0x83), SMCError::firmware(0x83));
    EXPECT_EQ(SMCError::fromResult(0x84), SMCError::of(Kind::keyNotFound));
    EXPECT_EQ(SMCError::fromResult(0x85), SMCError::of(Kind::keyNotReadable));
    EXPECT_EQ(SMCError::fromResult(0x86), SMCError::of(Kind::keyNotWritable));
    EXPECT_EQ(SMCError::fromResult(0x87), SMCError::of(Kind::sizeMismatch));
    EXPECT_EQ(SMCError::fromKernReturn(0), std::nullopt);
    EXPECT_EQ(SMCError::fromKernReturn(SMCError::notPrivilegedReturn), SMCError::of(Kind::notPrivileged));
    EXPECT_EQ(SMCError::fromKernReturn(-536870206), SMCError::kernel(-536870206));
}

TEST(SMCError, DescriptionsAreSentences) {
    EXPECT_EQ(SMCError::kernel(static_cast<std::int32_t>(0xE00002C2u)).description(),
              "The kernel's hardware monitors do not take the value Pellory asked for.");
    EXPECT_EQ(SMCError::kernel(5).description(), "The fan controller call failed (code 0x00000005).");
    EXPECT_EQ(SMCError::firmware(0x83).description(), "The fan controller refused the call (result 0x83).");
    EXPECT_EQ(SMCError::unexpectedType("ch8*").description(),
              "The fan controller key holds an unexpected type (ch8*).");
    EXPECT_EQ(SMCError::of(Kind::serviceUnavailable).description(),
              "This computer has no fan controller that Pellory can read.");
    EXPECT_EQ(SMCError::of(Kind::keyNotFound).description(), "This computer has no such fan controller key.");
    for (int kind = 0; kind <= static_cast<int>(Kind::sizeMismatch); ++kind) {
        const auto text = SMCError::of(static_cast<Kind>(kind)).description();
        EXPECT_TRUE(text.ends_with(".")) << text;
        EXPECT_EQ(text.find("Mac"), std::string::npos) << text;
    }
}

namespace {

struct ReaderFixture : ::testing::Test {
    std::shared_ptr<SimSMC> sim = std::make_shared<SimSMC>();
    SMCReader reader{sim};
    void SetUp() override {
        sim->setFans({{1200, 6000, 1800, 1800, 0}});
        ASSERT_TRUE(reader.open());
    }
};

}  // namespace

TEST_F(ReaderFixture, ReadsThroughTheBlocksAndCachesKeyInformation) {
    auto value = reader.read("F0Ac");
    ASSERT_TRUE(value);
    EXPECT_EQ(value->type, "flt ");
    EXPECT_EQ(value->number(), 1800.0);
    EXPECT_EQ(reader.keyInfo("F0md"), (SMCKeyInfo{1, "ui8 ", 0xC0}));
    ASSERT_TRUE(reader.read("F0Ac"));
    ASSERT_TRUE(reader.exists("F0Ac"));
    EXPECT_EQ(sim->calls(9), 2);  // one question per key on this connection
    EXPECT_EQ(sim->calls(5), 2);
    reader.close();
    ASSERT_TRUE(reader.open());
    ASSERT_TRUE(reader.read("F0Ac"));
    EXPECT_EQ(sim->calls(9), 3);  // the cache went with the connection
}

TEST_F(ReaderFixture, FirmwareResultsAndReturnsSurfaceAsErrors) {
    struct Case {
        std::uint8_t result;
        SMCError error;
    } cases[] = {{0x82, SMCError::of(Kind::firmwareHoldingKey)},
                 {0x84, SMCError::of(Kind::keyNotFound)},
                 {0x85, SMCError::of(Kind::keyNotReadable)},
                 {0x83, SMCError::firmware(0x83)}};
    for (const auto& c : cases) {
        sim->setResult("F0Tg", c.result);
        EXPECT_EQ(reader.read("F0Tg").error(), c.error) << int(c.result);
        if (c.result == 0x84) {
            EXPECT_EQ(reader.exists("F0Tg"), false);
        } else {
            EXPECT_EQ(reader.exists("F0Tg").error(), c.error);
        }
    }
    sim->setResult("F0Tg", 0);
    EXPECT_EQ(reader.read("F0Tg")->number(), 1800.0);

    sim->failCalls(SMCError::notPrivilegedReturn);
    EXPECT_EQ(reader.read("F0Mn").error(), SMCError::of(Kind::notPrivileged));
    sim->failCalls(static_cast<std::int32_t>(0xE00002CAu));
    EXPECT_EQ(reader.read("F0Mn").error(), SMCError::kernel(static_cast<std::int32_t>(0xE00002CAu)));
    sim->failCalls(std::nullopt);
    EXPECT_TRUE(reader.isOpen());  // a failed call leaves the connection as it was
    EXPECT_EQ(reader.read("F0Mn")->number(), 1200.0);
    EXPECT_EQ(reader.read("FNu").error(), SMCError::of(Kind::invalidKey));
}

TEST_F(ReaderFixture, KeysOverThirtyTwoBytesAreRefusedBeforeAnyRead) {
    sim->setKey("BIGK", "ch8*", Bytes(33, 1));
    EXPECT_EQ(reader.read("BIGK").error(), SMCError::of(Kind::sizeMismatch));
    EXPECT_EQ(reader.read("BIGK").error(), SMCError::of(Kind::sizeMismatch));
    EXPECT_EQ(sim->calls(9), 2);  // nothing was cached
    EXPECT_EQ(sim->calls(5), 0);
    sim->setKey("NULL", "ui8 ", {});
    EXPECT_EQ(reader.read("NULL"), (SMCValue{"ui8 ", {}}));
}

TEST_F(ReaderFixture, CountsAndListsKeys) {
    auto count = reader.keyCount();
    ASSERT_TRUE(count);
    std::vector<std::string> keys;
    for (std::int64_t i = 0; i < *count; ++i) keys.push_back(reader.key(i).value());
    EXPECT_EQ(keys, (std::vector<std::string>{"#KEY", "F0Ac", "F0Mn", "F0Mx", "F0Tg", "F0md", "FNum"}));
    EXPECT_EQ(reader.key(*count).error(), SMCError::of(Kind::keyNotFound));
    EXPECT_EQ(reader.key(-1).error(), SMCError::of(Kind::keyNotFound));
    EXPECT_EQ(reader.key(INT64_C(0x100000000)).error(), SMCError::of(Kind::keyNotFound));
    sim->setKey("#KEY", "ui16", {0, 7});
    reader.close();
    ASSERT_TRUE(reader.open());
    EXPECT_EQ(reader.keyCount().error(), SMCError::unexpectedType("ui16"));
}

TEST(SMCReader, OpeningAndClosing) {
    auto sim = std::make_shared<SimSMC>();
    SMCReader reader(sim);
    EXPECT_FALSE(reader.isOpen());
    EXPECT_EQ(reader.read("FNum").error(), SMCError::of(Kind::notOpen));
    EXPECT_EQ(sim->calls(9), 0);

    sim->failOpen(platform::SMCOpenFailure{true, 0});
    EXPECT_EQ(reader.open().error(), SMCError::of(Kind::serviceUnavailable));
    sim->failOpen(platform::SMCOpenFailure{false, SMCError::notPrivilegedReturn});
    EXPECT_EQ(reader.open().error(), SMCError::of(Kind::notPrivileged));
    sim->failOpen(platform::SMCOpenFailure{false, 5});
    EXPECT_EQ(reader.open().error(), SMCError::kernel(5));
    EXPECT_FALSE(reader.isOpen());

    sim->failOpen(std::nullopt);
    ASSERT_TRUE(reader.open());
    sim->failOpen(platform::SMCOpenFailure{true, 0});
    EXPECT_TRUE(reader.open());  // already open: nothing is asked
    EXPECT_TRUE(sim->isOpen());
    {
        SMCReader dropped(sim);
        ASSERT_TRUE(sim->isOpen());
    }
    reader.close();
    EXPECT_FALSE(sim->isOpen());
    reader.close();
}

TEST(SMCReader, SharedBetweenThreadsExchangesNeverInterleave) {
    auto sim = std::make_shared<SimSMC>();
    sim->setFans({{1000, 5000, 1000, 1000, 0}, {2000, 6000, 2000, 2000, 1}});
    SMCReader reader(sim);
    ASSERT_TRUE(reader.open());
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            const std::string key = t % 2 ? "F1Mn" : "F0Mn";
            for (int i = 0; i < 300; ++i) {
                auto value = reader.read(key);
                if (value ? value->number() != (t % 2 ? 2000.0 : 1000.0) : value.error().kind != Kind::notOpen) ++wrong;
                if (i % 50 == 0 && t == 0) {
                    reader.close();
                    (void)reader.open();
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // A close by one thread may make another's read fail as not open, never answer a wrong value.
    EXPECT_EQ(wrong.load(), 0);
    reader.close();
    ASSERT_TRUE(reader.open());
    EXPECT_EQ(reader.read("F1Mn")->number(), 2000.0);
}
