#include "PlatformKit/system/SystemReadings.h"

#include <gtest/gtest.h>

#include "PlatformKit/testing/TemporaryHome.h"

namespace pellory::platform::system {
namespace {

using testing::writeFixtureFile;

TEST(SystemReadings, MeminfoValuesAreBytesAndAFileWithoutTotalIsNoReading) {
    testing::TemporaryHome root;
    writeFixtureFile(root.path() / "proc" / "meminfo",
                     "MemTotal:       16303428 kB\nMemFree:  100 kB\nHugePages_Total:       4\n"
                     "Odd line without colon\nBroken:   x kB\n");
    const auto values = readMeminfo(root.path());
    ASSERT_TRUE(values);
    EXPECT_EQ(values->at("MemTotal"), 16303428ULL * 1024);
    EXPECT_EQ(values->at("MemFree"), 100ULL * 1024);
    EXPECT_EQ(values->at("HugePages_Total"), 4u);  // no unit: a count as it stands
    EXPECT_FALSE(values->contains("Broken"));

    testing::TemporaryHome empty;
    EXPECT_FALSE(readMeminfo(empty.path()));
    writeFixtureFile(empty.path() / "proc" / "meminfo", "MemFree: 1 kB\n");
    EXPECT_FALSE(readMeminfo(empty.path()));
}

TEST(SystemReadings, MemoryPressureReadsTheTenSecondAverages) {
    struct Case {
        std::string text;
        std::optional<PressureStall> stall;
    };
    const Case cases[] = {
        {"some avg10=12.50 avg60=3.00 avg300=1.00 total=123\nfull avg10=0.75 avg60=0.00 avg300=0.00 total=4\n",
         PressureStall{12.5, 0.75}},
        {"some avg10=0.00 avg60=0.00 avg300=0.00 total=0\n", PressureStall{0, 0}},  // older kernels: no full line
        {"full avg10=3.00 avg60=0 avg300=0 total=0\n", std::nullopt},
        {"some avg60=1.00\n", std::nullopt},
    };
    for (const auto& c : cases) {
        testing::TemporaryHome root;
        writeFixtureFile(root.path() / "proc" / "pressure" / "memory", c.text);
        EXPECT_EQ(readMemoryPressure(root.path()), c.stall) << c.text;
    }
    testing::TemporaryHome none;
    EXPECT_FALSE(readMemoryPressure(none.path()));
}

TEST(SystemReadings, PowerSuppliesComeInNameOrderWithTheAttributesTheyHave) {
    testing::TemporaryHome root;
    const auto supplies = root.path() / "sys" / "class" / "power_supply";
    writeFixtureFile(supplies / "BAT0" / "type", "Battery\n");
    writeFixtureFile(supplies / "BAT0" / "status", "Discharging\n");
    writeFixtureFile(supplies / "BAT0" / "capacity", "81\n");
    writeFixtureFile(supplies / "BAT0" / "current_now", "-1500000\n");
    writeFixtureFile(supplies / "BAT0" / "voltage_now", "12000000\n");
    writeFixtureFile(supplies / "BAT0" / "temp", "not a number\n");
    writeFixtureFile(supplies / "AC" / "type", "Mains\n");
    writeFixtureFile(supplies / "AC" / "online", "0\n");
    writeFixtureFile(supplies / "hidpp_battery_0" / "type", "Battery\n");
    writeFixtureFile(supplies / "hidpp_battery_0" / "scope", "Device\n");
    writeFixtureFile(supplies / "stray" / "status", "Full\n");  // no type: not a supply

    const auto read = readPowerSupplies(root.path());
    ASSERT_EQ(read.size(), 3u);
    EXPECT_EQ(read[0].name, "AC");
    EXPECT_EQ(read[0].online, false);
    EXPECT_EQ(read[1].name, "BAT0");
    EXPECT_EQ(read[1].status, "Discharging");
    EXPECT_EQ(read[1].capacity, 81);
    EXPECT_EQ(read[1].currentNow, -1500000);
    EXPECT_EQ(read[1].voltageNow, 12000000);
    EXPECT_FALSE(read[1].temp);
    EXPECT_FALSE(read[1].powerNow);
    EXPECT_EQ(read[2].scope, "Device");

    testing::TemporaryHome none;
    EXPECT_TRUE(readPowerSupplies(none.path()).empty());
}

TEST(SystemReadings, ThermalLevelIsTheHottestZoneAgainstItsOwnTrips) {
    struct Zone {
        int temp;
        std::vector<std::pair<std::string, int>> trips;
    };
    struct Case {
        std::vector<Zone> zones;
        std::optional<int> level;
    };
    const Case cases[] = {
        {{}, std::nullopt},
        {{{45000, {{"passive", 90000}, {"critical", 105000}}}}, 0},
        {{{91000, {{"passive", 90000}, {"critical", 105000}}}}, 1},
        {{{40000, {{"passive", 90000}}}, {99000, {{"hot", 95000}, {"critical", 105000}}}}, 2},
        {{{106000, {{"active", 50000}, {"critical", 105000}}}}, 3},
        {{{60000, {{"active", 50000}}}}, 0},  // a fan trip is not pressure
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        testing::TemporaryHome root;
        const auto folder = root.path() / "sys" / "class" / "thermal";
        std::filesystem::create_directories(folder);
        for (std::size_t z = 0; z < cases[i].zones.size(); ++z) {
            const auto zone = folder / ("thermal_zone" + std::to_string(z));
            writeFixtureFile(zone / "temp", std::to_string(cases[i].zones[z].temp) + "\n");
            for (std::size_t t = 0; t < cases[i].zones[z].trips.size(); ++t) {
                const std::string prefix = "trip_point_" + std::to_string(t) + "_";
                writeFixtureFile(zone / (prefix + "type"), cases[i].zones[z].trips[t].first + "\n");
                writeFixtureFile(zone / (prefix + "temp"), std::to_string(cases[i].zones[z].trips[t].second) + "\n");
            }
        }
        EXPECT_EQ(thermalLevel(root.path()), cases[i].level) << "case " << i;
    }
}

TEST(SystemReadings, VolumeCapacityOfARealFolderAndNothingForAMissingOne) {
    testing::TemporaryHome root;
    const auto capacity = volumeCapacity(root.path());
    ASSERT_TRUE(capacity);
    EXPECT_GT(capacity->total, 0u);
    EXPECT_LE(capacity->available, capacity->total);
    EXPECT_FALSE(volumeCapacity(root.path() / "missing"));
}

}  // namespace
}  // namespace pellory::platform::system
