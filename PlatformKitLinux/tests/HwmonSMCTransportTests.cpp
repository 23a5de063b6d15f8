// The hwmon transport over sysfs fixture trees, read through the fan library as the program
// reads it, and written through raw blocks as the helper writes.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "PlatformKit/testing/TemporaryHome.h"
#include "PlatformKitLinux/fans/HwmonSMCTransport.h"
#include "fanshared/FanKeys.h"
#include "fanshared/FanPolicy.h"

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
    fs::remove(root / "hwmon7" / "fan1_target");
    fs::create_directory(root / "hwmon7" / "fan1_target");  // reads fail with an I/O error
    SMCReader reader(std::make_shared<HwmonSMCTransport>(root));
    ASSERT_TRUE(reader.open());
    EXPECT_EQ(reader.read("F1Mn").error(), SMCError::of(Kind::keyNotReadable));
    EXPECT_EQ(reader.read("F1Tg").error(), SMCError::of(Kind::keyNotReadable));  // derived from the minimum
    EXPECT_EQ(reader.read("F2Mx")->number(), 1000);  // the driver has none now: the speed seen
    EXPECT_EQ(reader.read("F2Dl")->number(), 2);
    EXPECT_EQ(reader.keyCount(), 18);  // with the derived limits' key
    EXPECT_EQ(reader.read("F0Tg").error(), SMCError::kernel(smcReturnIOError));
    EXPECT_EQ(reader.read("F0Tg").error().description(),
              "A fan's file in the kernel's hardware monitors (/sys/class/hwmon) could not be read or written: the "
              "driver reported an input/output error.");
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

namespace {

using FixtureFiles = std::vector<std::pair<std::string, std::string>>;

// Layouts as three common drivers lay out their hwmon folders, trimmed to the fan files and a
// few neighbours the reader must pass over.
struct DriverLayout {
    const char* name;
    FixtureFiles files;
    std::vector<std::string> readOnly;
    FanLayout layout;
    std::vector<FanReading> fans;
};

std::vector<DriverLayout> driverLayouts() {
    const auto pwmTarget = [](double low, double high, int pwm) {
        return static_cast<double>(static_cast<float>(low + (high - low) * pwm / 255.0));
    };
    return {
        // thinkpad_acpi: one speed, a pwm level and its mode; no limits at all.
        {"thinkpad",
         {{"fan1_input", "2450\n"}, {"pwm1", "85\n"}, {"pwm1_enable", "2\n"}, {"temp1_input", "52000\n"}},
         {},
         {1, FanLayout::ModeKey::lowercase, false},
         {{0, 2450, 0, 2450, pwmTarget(0, 2450, 85), 0, true, true}}},
        // nct6775: fan headers with alarm minimums and no maximum; one header has nothing on it.
        {"nct6775",
         {{"fan1_input", "1020\n"},
          {"fan1_min", "300\n"},
          {"fan1_div", "8\n"},
          {"fan1_pulses", "2\n"},
          {"fan1_alarm", "0\n"},
          {"pwm1", "153\n"},
          {"pwm1_enable", "5\n"},
          {"pwm1_mode", "1\n"},
          {"fan2_input", "0\n"},
          {"fan2_min", "0\n"},
          {"pwm2", "255\n"},
          {"pwm2_enable", "1\n"},
          {"pwm2_mode", "1\n"},
          {"fan3_input", "650\n"},
          {"fan3_min", "200\n"},
          {"pwm3", "102\n"},
          {"pwm3_enable", "2\n"},
          {"pwm3_mode", "0\n"},
          {"temp1_input", "38000\n"}},
         {},
         {3, FanLayout::ModeKey::lowercase, false},
         {{0, 1020, 300, 1020, pwmTarget(300, 1020, 153), 0, false, true},
          {1, 0, 0, 0, 0, 1, false, true},
          {2, 650, 200, 650, pwmTarget(200, 650, 102), 0, false, true}}},
        // dell_smm: labelled fans with the firmware's nominal speeds and a read-only expected
        // speed; control is the pwm duty, and this machine has no pwm_enable.
        {"dell_smm",
         {{"fan1_input", "2400\n"},
          {"fan1_label", "Processor Fan\n"},
          {"fan1_min", "1000\n"},
          {"fan1_max", "4900\n"},
          {"fan1_target", "2450\n"},
          {"pwm1", "128\n"},
          {"fan2_input", "0\n"},
          {"fan2_label", "Video Fan\n"},
          {"fan2_min", "0\n"},
          {"fan2_max", "4400\n"},
          {"fan2_target", "0\n"},
          {"pwm2", "0\n"}},
         {"fan1_target", "fan2_target"},
         {2, std::nullopt, false},
         {{0, 2400, 1000, 4900, pwmTarget(1000, 4900, 128), std::nullopt}, {1, 0, 0, 4400, 0, std::nullopt}}},
    };
}

void makeDriverTree(const fs::path& folder, const DriverLayout& driver) {
    writeFixtureFile(folder / "name", std::string(driver.name) + "\n");
    for (const auto& [file, text] : driver.files) writeFixtureFile(folder / file, text);
    for (const auto& file : driver.readOnly)
        fs::permissions(folder / file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}

// The result byte of a target write, or 0xFF when the call itself failed.
std::uint8_t driverTargetWrite(SMCTransport& transport, std::string_view key, float target) {
    SMCBlock block{};
    smcblock::setU32(block, smcblock::keyOffset, smcblock::packCode(key));
    block[smcblock::data8Offset] = smcblock::writeKey;
    smcblock::setU32(block, smcblock::keyInfoDataSizeOffset, 4);
    const auto bytes = SMCValue::encodeFloat(target);
    std::copy(bytes.begin(), bytes.end(), block.begin() + smcblock::bytesOffset);
    const auto answer = transport.call(smcblock::selector, block);
    return answer ? (*answer)[smcblock::resultOffset] : 0xFF;
}

}  // namespace

TEST(HwmonDrivers, EachLayoutReadsWhatTheDriverHasAndSaysWhichLimitsAreDerived) {
    for (const auto& driver : driverLayouts()) {
        SCOPED_TRACE(driver.name);
        platform::testing::TemporaryHome home;
        makeDriverTree(home.path() / "hwmon" / "hwmon3", driver);
        SMCReader reader(std::make_shared<HwmonSMCTransport>(home.path() / "hwmon"));
        ASSERT_TRUE(reader.open());
        auto layout = FanKeys::discover(reader);
        ASSERT_TRUE(layout) << layout.error().description();
        EXPECT_EQ(*layout, driver.layout);
        auto fans = FanKeys::readFans(reader, *layout);
        ASSERT_TRUE(fans) << fans.error().description();
        EXPECT_EQ(*fans, driver.fans);
        // Every fan takes a target through the pwm duty, the read-only expected speed included.
        for (std::size_t i = 0; i < fans->size(); ++i)
            EXPECT_EQ(reader.keyInfo(FanKeys::target(static_cast<std::int64_t>(i))), (SMCKeyInfo{4, "flt ", 0xC0}));
    }
}

TEST(HwmonDrivers, ADerivedRangeStillDrivesThePwmWithinWhatTheDriverTakes) {
    platform::testing::TemporaryHome home;
    makeDriverTree(home.path() / "hwmon" / "hwmon3", driverLayouts()[1]);
    const fs::path pwm = home.path() / "hwmon" / "hwmon3" / "pwm1";
    HwmonSMCTransport transport(home.path() / "hwmon");
    ASSERT_TRUE(transport.open());
    SMCReader reader(std::make_shared<HwmonSMCTransport>(home.path() / "hwmon"));
    ASSERT_TRUE(reader.open());
    // Only a range above 0 can be boosted; nct6775's first fan has one, the empty header none.
    const auto fans = FanKeys::readFans(reader, {3, FanLayout::ModeKey::lowercase, false});
    ASSERT_TRUE(fans);
    EXPECT_EQ(FanLimits::of((*fans)[0]), FanLimits::make(300, 1020));
    EXPECT_EQ(FanLimits::of((*fans)[1]), std::nullopt);

    struct Case {
        float target;
        const char* duty;
    } cases[] = {{660, "128"}, {1020, "255"}, {5000, "255"}, {100, "0"}};
    for (const auto& c : cases) {
        EXPECT_EQ(driverTargetWrite(transport, "F0Tg", c.target), smcblock::success) << c.target;
        EXPECT_EQ(readFixtureFile(pwm), c.duty) << c.target;
    }
}

TEST(HwmonDrivers, TheDerivedMaximumIsTheHighestSpeedSeenHeldForASession) {
    platform::testing::TemporaryHome home;
    const fs::path folder = home.path() / "hwmon" / "hwmon3";
    makeDriverTree(folder, driverLayouts()[0]);
    SMCReader reader(std::make_shared<HwmonSMCTransport>(home.path() / "hwmon"));
    struct Step {
        const char* speed;
        bool reopen;
        double maximum;
    } steps[] = {{"2450", true, 2450}, {"3900", false, 2450}, {"3900", true, 3900}, {"1800", true, 3900}};
    for (const auto& step : steps) {
        writeFixtureFile(folder / "fan1_input", step.speed);
        if (step.reopen) {
            reader.close();
            ASSERT_TRUE(reader.open());
        }
        EXPECT_EQ(reader.read("F0Mx")->number(), step.maximum) << step.speed;
        EXPECT_EQ(reader.read("F0Mn")->number(), 0);
    }
}

// An idle fan read 0 when the session opened; a boost is accepted once it has been seen turning,
// whether through its speed or at the boost itself, and the range then stays for the session.
TEST(HwmonDrivers, AFanIdleWhenTheSessionOpenedIsBoostedOnceItIsSeenTurning) {
    for (const bool speedReadFirst : {true, false}) {
        SCOPED_TRACE(speedReadFirst ? "its speed read first" : "boosted at once");
        platform::testing::TemporaryHome home;
        const fs::path folder = home.path() / "hwmon" / "hwmon3";
        makeDriverTree(folder, driverLayouts()[0]);
        writeFixtureFile(folder / "fan1_input", "0\n");
        auto transport = std::make_shared<HwmonSMCTransport>(home.path() / "hwmon");
        SMCReader reader(transport);
        ASSERT_TRUE(reader.open());
        EXPECT_EQ(reader.read("F0Mx")->number(), 0);
        EXPECT_EQ(driverTargetWrite(*transport, "F0Tg", 2000), smcblock::keyNotWritable);

        writeFixtureFile(folder / "fan1_input", "2300\n");
        if (speedReadFirst) {
            EXPECT_EQ(reader.read("F0Ac")->number(), 2300);
        }
        EXPECT_EQ(driverTargetWrite(*transport, "F0Tg", 2300), smcblock::success);
        EXPECT_EQ(readFixtureFile(folder / "pwm1"), "255");
        const auto fans = FanKeys::readFans(reader, {1, FanLayout::ModeKey::lowercase, false});
        ASSERT_TRUE(fans) << fans.error().description();
        EXPECT_EQ(FanLimits::of((*fans)[0]), FanLimits::make(0, 2300));

        // Stopping again leaves the range it was seen to have.
        writeFixtureFile(folder / "fan1_input", "0\n");
        EXPECT_EQ(reader.read("F0Mx")->number(), 2300);
        EXPECT_EQ(driverTargetWrite(*transport, "F0Tg", 1150), smcblock::success);
        EXPECT_EQ(readFixtureFile(folder / "pwm1"), "128");
    }
}

TEST(HwmonDrivers, AFanWhoseSpeedCannotBeReadLeavesTheOthersReadable) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> spoil;
    } cases[] = {
        {"an I/O error",
         [](const fs::path& file) {
             fs::remove(file);
             fs::create_directory(file);  // reading a folder fails as a driver's I/O error does
         }},
        {"no number", [](const fs::path& file) { writeFixtureFile(file, "\n"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        platform::testing::TemporaryHome home;
        const fs::path folder = home.path() / "hwmon" / "hwmon3";
        makeDriverTree(folder, driverLayouts()[1]);
        c.spoil(folder / "fan2_input");
        SMCReader reader(std::make_shared<HwmonSMCTransport>(home.path() / "hwmon"));
        ASSERT_TRUE(reader.open());
        auto fans = FanKeys::readFans(reader, {3, FanLayout::ModeKey::lowercase, false});
        ASSERT_TRUE(fans) << fans.error().description();
        ASSERT_EQ(fans->size(), 3u);
        EXPECT_TRUE(std::isnan((*fans)[1].actual));
        EXPECT_EQ((*fans)[1].target, 0);  // an empty range: nothing seen, nothing to boost
        EXPECT_EQ((*fans)[0], driverLayouts()[1].fans[0]);
        EXPECT_EQ((*fans)[2], driverLayouts()[1].fans[2]);
    }
}

TEST(HwmonDrivers, AFanWithNeitherTargetNorPwmReadsButTakesNoTarget) {
    platform::testing::TemporaryHome home;
    const fs::path folder = home.path() / "hwmon" / "hwmon3";
    makeDriverTree(folder, {"it87", {{"fan1_input", "1300"}, {"fan1_min", "600"}}, {}, {}, {}});
    auto transport = std::make_shared<HwmonSMCTransport>(home.path() / "hwmon");
    SMCReader reader(transport);
    ASSERT_TRUE(reader.open());
    auto fans = FanKeys::readFans(reader, {1, std::nullopt, false});
    ASSERT_TRUE(fans) << fans.error().description();
    EXPECT_EQ((*fans)[0].actual, 1300);
    EXPECT_TRUE(std::isnan((*fans)[0].target));
    EXPECT_EQ(reader.keyInfo("F0Tg"), (SMCKeyInfo{4, "flt ", 0x80}));
    EXPECT_EQ(driverTargetWrite(*transport, "F0Tg", 900), smcblock::keyNotWritable);
}
