// The hwmon transport over sysfs fixture trees, read through the fan library as the program
// reads it, and written through raw blocks as the helper writes.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>

#include "PlatformKit/testing/TemporaryHome.h"
#include "PlatformKitLinux/fans/HwmonSMCTransport.h"
#include "fanshared/FanKeys.h"

namespace pellory {
inline void PrintTo(const SMCError& error, std::ostream* out) { *out << error.description(); }
}  // namespace pellory

using namespace pellory;
using namespace pellory::platform;
using platform::testing::readFixtureFile;
using platform::testing::writeFixtureFile;
using Kind = SMCError::Kind;
namespace fs = std::filesystem;

namespace {

struct HwmonTree : ::testing::Test {
    platform::testing::TemporaryHome home;
    fs::path root = home.path() / "hwmon";

    // Two devices whose hwmon numbers run against their names: by name "dell_smm" comes first.
    void SetUp() override {
        device("hwmon7", "dell_smm",
               {{"fan1_input", "2400"},
                {"fan1_min", "0"},
                {"fan1_max", "4900"},
                {"fan1_target", "2500"},
                {"pwm1_enable", "1"}});
        device("hwmon0", "nct6775",
               {{"fan1_input", "800"},
                {"fan1_min", "300"},
                {"fan1_max", "2000"},
                {"pwm1", "128"},
                {"pwm1_enable", "2"},
                {"fan2_input", "1000\n"},
                {"fan2_min", "500"},
                {"fan2_max", "1500"},
                {"fan2_target", "1200"},
                {"pwm2_enable", "0"},
                {"temp1_input", "45000"}});
        writeFixtureFile(root / "hwmon2" / "name", "acpitz\n");  // no fans
    }
    void device(const std::string& folder, const std::string& name,
                std::initializer_list<std::pair<std::string, std::string>> files) {
        writeFixtureFile(root / folder / "name", name + "\n");
        for (const auto& [file, text] : files) writeFixtureFile(root / folder / file, text);
    }
    std::uint8_t write(SMCTransport& transport, std::string_view key, std::vector<std::uint8_t> bytes,
                       std::int32_t* code = nullptr) {
        SMCBlock block{};
        smcblock::setU32(block, smcblock::keyOffset, smcblock::packCode(key));
        block[smcblock::data8Offset] = smcblock::writeKey;
        smcblock::setU32(block, smcblock::keyInfoDataSizeOffset, static_cast<std::uint32_t>(bytes.size()));
        std::copy(bytes.begin(), bytes.end(), block.begin() + smcblock::bytesOffset);
        auto answer = transport.call(smcblock::selector, block);
        if (!answer) {
            if (code) *code = answer.error();
            return 0xFF;
        }
        return (*answer)[smcblock::resultOffset];
    }
    std::string file(const std::string& path) { return readFixtureFile(root / path); }
};

std::vector<std::uint8_t> floatBytes(float value) { return SMCValue::encodeFloat(value); }

}  // namespace

TEST_F(HwmonTree, FansAreFoundByDeviceNameAndReadAsKeys) {
    SMCReader reader(std::make_shared<HwmonSMCTransport>(root));
    ASSERT_TRUE(reader.open());
    auto layout = FanKeys::discover(reader);
    ASSERT_TRUE(layout) << layout.error().description();
    EXPECT_EQ(*layout, (FanLayout{3, FanLayout::ModeKey::lowercase, false}));
    auto fans = FanKeys::readFans(reader, *layout);
    ASSERT_TRUE(fans) << fans.error().description();
    EXPECT_EQ(*fans, (std::vector<FanReading>{{0, 2400, 0, 4900, 2500, 1},
                                              {1, 800, 300, 2000, static_cast<float>(300 + 1700 * 128 / 255.0), 0},
                                              {2, 1000, 500, 1500, 1200, 3}}));
    EXPECT_EQ(reader.keyInfo("F0Tg"), (SMCKeyInfo{4, "flt ", 0xC0}));
    EXPECT_EQ(reader.keyInfo("F0Ac"), (SMCKeyInfo{4, "flt ", 0x80}));
    EXPECT_EQ(reader.keyInfo("F3Ac").error(), SMCError::of(Kind::keyNotFound));
    EXPECT_EQ(reader.keyCount(), 17);
    EXPECT_EQ(reader.key(0), "#KEY");

    // Renumbering the devices changes nothing.
    fs::rename(root / "hwmon0", root / "hwmon9");
    fs::rename(root / "hwmon7", root / "hwmon1");
    reader.close();
    ASSERT_TRUE(reader.open());
    EXPECT_EQ(FanKeys::readFans(reader, *layout), fans);
}

TEST_F(HwmonTree, NamedDevicesOnly) {
    struct Case {
        std::vector<std::string> names;
        int fans;
        double firstActual;
    } cases[] = {{{"nct6775"}, 2, 800}, {{"dell_smm"}, 1, 2400}, {{"acpitz", "k10temp"}, 0, 0}};
    for (const auto& c : cases) {
        SMCReader reader(std::make_shared<HwmonSMCTransport>(root, c.names));
        ASSERT_TRUE(reader.open());
        auto layout = FanKeys::discover(reader);
        ASSERT_TRUE(layout);
        EXPECT_EQ(layout->fanCount, c.fans) << c.names[0];
        if (c.fans > 0) {
            EXPECT_EQ(reader.read("F0Ac")->number(), c.firstActual);
        }
    }
}

TEST_F(HwmonTree, PwmEnableMapsToModesAndIsRestored) {
    struct Case {
        const char* enable;
        std::int64_t mode;
    } cases[] = {{"0", 3}, {"1", 1}, {"2", 0}, {"5", 0}};
    for (const auto& c : cases) {
        writeFixtureFile(root / "hwmon0" / "pwm1_enable", c.enable);
        SMCReader reader(std::make_shared<HwmonSMCTransport>(root, std::vector<std::string>{"nct6775"}));
        ASSERT_TRUE(reader.open());
        EXPECT_EQ(reader.read("F0md")->number(), c.mode) << c.enable;
    }

    writeFixtureFile(root / "hwmon0" / "pwm1_enable", "5");
    HwmonSMCTransport transport(root);
    ASSERT_TRUE(transport.open());
    EXPECT_EQ(write(transport, "F1md", {1}), smcblock::success);
    EXPECT_EQ(file("hwmon0/pwm1_enable"), "1");
    EXPECT_EQ(write(transport, "F1md", {0}), smcblock::success);
    EXPECT_EQ(file("hwmon0/pwm1_enable"), "5");  // what it was, not a guess
    EXPECT_EQ(write(transport, "F2md", {1}), smcblock::success);
    EXPECT_EQ(write(transport, "F2md", {3}), smcblock::success);
    EXPECT_EQ(file("hwmon0/pwm2_enable"), "0");
    EXPECT_EQ(write(transport, "F0md", {0}), smcblock::success);
    EXPECT_EQ(file("hwmon7/pwm1_enable"), "2");  // it was manual when first seen: the kernel's control
    std::int32_t code = 0;
    EXPECT_EQ(write(transport, "F0md", {7}, &code), 0xFF);
    EXPECT_EQ(code, smcReturnBadArgument);

    EXPECT_EQ(write(transport, "F1md", {1}), smcblock::success);
    EXPECT_EQ(write(transport, "F2md", {1}), smcblock::success);
    EXPECT_TRUE(transport.restoreModes());
    EXPECT_EQ(file("hwmon0/pwm1_enable"), "5");
    EXPECT_EQ(file("hwmon0/pwm2_enable"), "0");
    EXPECT_EQ(file("hwmon7/pwm1_enable"), "1");

    // Handing back from a snapshot gives a fan first seen on manual to the kernel's control.
    EXPECT_EQ(write(transport, "F1md", {1}), smcblock::success);
    EXPECT_TRUE(HwmonSMCTransport::handBackModes(transport.originalModes()));
    EXPECT_EQ(file("hwmon0/pwm1_enable"), "5");
    EXPECT_EQ(file("hwmon0/pwm2_enable"), "0");
    EXPECT_EQ(file("hwmon7/pwm1_enable"), "2");
}

TEST_F(HwmonTree, TargetsAreWrittenAsSpeedsOrAsDuty) {
    HwmonSMCTransport transport(root);
    ASSERT_TRUE(transport.open());
    EXPECT_EQ(write(transport, "F0Tg", floatBytes(3333.4f)), smcblock::success);
    EXPECT_EQ(file("hwmon7/fan1_target"), "3333");
    EXPECT_EQ(write(transport, "F1Tg", floatBytes(1150)), smcblock::success);
    EXPECT_EQ(file("hwmon0/pwm1"), "128");  // halfway from 300 to 2000
    EXPECT_EQ(write(transport, "F1Tg", floatBytes(9000)), smcblock::success);
    EXPECT_EQ(file("hwmon0/pwm1"), "255");
    EXPECT_EQ(write(transport, "F1Ac", floatBytes(1)), smcblock::keyNotWritable);
    EXPECT_EQ(write(transport, "F1Tg", {1}), smcblock::sizeMismatch);
    std::int32_t code = 0;
    EXPECT_EQ(write(transport, "F1Tg", floatBytes(std::nanf("")), &code), 0xFF);
    EXPECT_EQ(code, smcReturnBadArgument);
}

TEST_F(HwmonTree, AVanishingDeviceIsAMissingKeyNeverACrash) {
    SMCReader reader(std::make_shared<HwmonSMCTransport>(root));
    ASSERT_TRUE(reader.open());
    auto layout = FanKeys::discover(reader);
    ASSERT_TRUE(layout);
    ASSERT_TRUE(FanKeys::readFans(reader, *layout));
    fs::remove_all(root / "hwmon0");
    EXPECT_EQ(FanKeys::readFans(reader, *layout).error(), SMCError::of(Kind::keyNotFound));
    EXPECT_EQ(reader.read("F2Mx").error(), SMCError::of(Kind::keyNotFound));
    EXPECT_EQ(reader.read("F0Ac")->number(), 2400);  // the other device still answers
    reader.close();
    ASSERT_TRUE(reader.open());
    EXPECT_EQ(FanKeys::discover(reader)->fanCount, 1);

    fs::remove_all(root);
    reader.close();
    EXPECT_EQ(reader.open().error(), SMCError::of(Kind::serviceUnavailable));
}

TEST_F(HwmonTree, UnreadableAndMissingFiles) {
    writeFixtureFile(root / "hwmon0" / "fan1_min", "garbage");
    fs::remove(root / "hwmon0" / "fan2_max");
    fs::remove(root / "hwmon7" / "fan1_input");
    fs::create_directory(root / "hwmon7" / "fan1_input");  // reads fail with an I/O error
    SMCReader reader(std::make_shared<HwmonSMCTransport>(root));
    ASSERT_TRUE(reader.open());
    EXPECT_EQ(reader.read("F1Mn").error(), SMCError::of(Kind::keyNotReadable));
    EXPECT_EQ(reader.read("F1Tg").error(), SMCError::of(Kind::keyNotReadable));  // derived from the minimum
    EXPECT_EQ(reader.read("F2Mx").error(), SMCError::of(Kind::keyNotFound));
    EXPECT_EQ(reader.keyCount(), 16);  // the listing leaves the missing file's key out
    EXPECT_EQ(reader.read("F0Ac").error(), SMCError::kernel(smcReturnIOError));
    EXPECT_EQ(reader.read("F0Ac").error().description(), "The fan controller call failed (code 0xE00002CA).");
    EXPECT_EQ(FanKeys::readFans(reader, {3, FanLayout::ModeKey::lowercase, false}).error(),
              SMCError::kernel(smcReturnIOError));
}

TEST_F(HwmonTree, NoFansIsFanlessAndClosedRefuses) {
    HwmonSMCTransport closed(root);
    SMCBlock block{};
    block[smcblock::data8Offset] = smcblock::keyInfo;
    EXPECT_EQ(closed.call(smcblock::selector, block).error(), smcReturnNotOpen);

    SMCReader reader(std::make_shared<HwmonSMCTransport>(root, std::vector<std::string>{"acpitz"}));
    ASSERT_TRUE(reader.open());
    EXPECT_EQ(FanKeys::discover(reader), FanLayout::fanless());
}
