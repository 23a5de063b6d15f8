#include "MonitorKit/SystemMonitor.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <limits>

#include "MonitorKit/Formats.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/process/ProcessTable.h"
#include "PlatformKit/testing/TemporaryHome.h"

namespace pellory {
namespace {

using platform::testing::TemporaryHome;
using platform::testing::writeFixtureFile;

constexpr std::uint64_t KiB = 1024;

void writeMeminfo(const std::filesystem::path& root, std::uint64_t totalKiB, std::uint64_t anonKiB) {
    writeFixtureFile(
        root / "proc" / "meminfo",
        "MemTotal: " + std::to_string(totalKiB) +
            " kB\nMemFree: 100 kB\nCached: 5000 kB\n"
            "AnonPages: " +
            std::to_string(anonKiB) +
            " kB\nShmem: 10 kB\nSUnreclaim: 20 kB\n"
            "KernelStack: 30 kB\nPageTables: 40 kB\nZswap: 50 kB\nSwapTotal: 2048 kB\nSwapFree: 1024 kB\n");
}

TEST(MemorySnapshot, UsedIsAppWiredAndCompressedCappedAtTotal) {
    struct Case {
        std::uint64_t total, internal, purgeable, wired, compressed;
        MemorySnapshot expected;
    };
    const Case cases[] = {
        {100, 10, 4, 3, 2, {.total = 100, .used = 22, .available = 78, .app = 12, .wired = 6, .compressed = 4}},
        {100, 3, 4, 1, 0, {.total = 100, .used = 2, .available = 98, .app = 0, .wired = 2, .compressed = 0}},
        {100, 40, 0, 20, 20, {.total = 100, .used = 100, .available = 0, .app = 80, .wired = 40, .compressed = 40}},
    };
    for (const auto& c : cases) {
        const auto snapshot = MemorySnapshot::make(2, c.total, c.internal, c.purgeable, c.wired, c.compressed);
        EXPECT_EQ(snapshot, c.expected);
        EXPECT_EQ(snapshot.used + snapshot.available, snapshot.total);
    }
    EXPECT_EQ(MemorySnapshot{}.usedFraction(), 0.0);
    EXPECT_DOUBLE_EQ(cases[0].expected.usedFraction(), 0.22);
    EXPECT_DOUBLE_EQ(cases[0].expected.availableFraction(), 0.78);
}

TEST(MemorySnapshot, ReadFromMeminfoLeavesCachedAndFreeMemoryOut) {
    TemporaryHome root;
    writeMeminfo(root.path(), 1000, 200);
    const auto memory = SystemMonitor::readMemory(root.path());
    ASSERT_TRUE(memory);
    EXPECT_EQ(memory->total, 1000 * KiB);
    EXPECT_EQ(memory->app, 210 * KiB);
    EXPECT_EQ(memory->wired, 90 * KiB);
    EXPECT_EQ(memory->compressed, 50 * KiB);
    EXPECT_EQ(memory->used, 350 * KiB);
    EXPECT_EQ(memory->available, 650 * KiB);

    TemporaryHome empty;
    EXPECT_FALSE(SystemMonitor::readMemory(empty.path()));
}

TEST(MemoryPressure, LevelsTitlesAndTheStallFigures) {
    EXPECT_EQ(MemoryPressureInfo::fromLevel(1), MemoryPressure::normal);
    EXPECT_EQ(MemoryPressureInfo::fromLevel(2), MemoryPressure::warning);
    EXPECT_EQ(MemoryPressureInfo::fromLevel(4), MemoryPressure::critical);
    for (int level : {0, 3, 5, -1}) EXPECT_FALSE(MemoryPressureInfo::fromLevel(level)) << level;
    EXPECT_EQ(MemoryPressureInfo::title(MemoryPressure::warning), "Under pressure");
    EXPECT_TRUE(MemoryPressureInfo::detail(MemoryPressure::critical).starts_with("Linux is short of memory"));

    struct Case {
        std::optional<std::string> file;
        std::optional<MemoryPressure> expected;
    };
    // Figures that cannot be read are no reading: nothing is claimed from them.
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {"some avg10=9.99 avg60=0 avg300=0 total=0\nfull avg10=0.99 avg60=0 avg300=0 total=0\n",
         MemoryPressure::normal},
        {"some avg10=10.00 avg60=0 avg300=0 total=0\nfull avg10=0.00 avg60=0 avg300=0 total=0\n",
         MemoryPressure::warning},
        {"some avg10=2.00 avg60=0 avg300=0 total=0\nfull avg10=1.00 avg60=0 avg300=0 total=0\n",
         MemoryPressure::warning},
        {"some avg10=50.00 avg60=0 avg300=0 total=0\nfull avg10=10.00 avg60=0 avg300=0 total=0\n",
         MemoryPressure::critical},
        {"garbage\n", std::nullopt},
    };
    for (const auto& c : cases) {
        TemporaryHome root;
        if (c.file) writeFixtureFile(root.path() / "proc" / "pressure" / "memory", *c.file);
        EXPECT_EQ(MemoryPressureInfo::current(root.path()), c.expected) << c.file.value_or("(none)");
    }
}

TEST(SwapAndDisk, ReadingsAndTheirBounds) {
    TemporaryHome root;
    writeMeminfo(root.path(), 1000, 200);
    EXPECT_EQ(SwapUsage::current(root.path()), (SwapUsage{.total = 2048 * KiB, .used = 1024 * KiB}));
    EXPECT_FALSE((SwapUsage{.total = 0, .used = 1073741824ULL}).isSignificant());
    EXPECT_TRUE((SwapUsage{.total = 0, .used = 1073741825ULL}).isSignificant());
    TemporaryHome empty;
    EXPECT_FALSE(SwapUsage::current(empty.path()));

    const DiskSnapshot over(100, 150);
    EXPECT_EQ(over.available, 100u);
    EXPECT_EQ(over.usedFraction(), 0.0);
    EXPECT_DOUBLE_EQ(DiskSnapshot(200, 50).usedFraction(), 0.75);
    EXPECT_EQ(DiskSnapshot(0, 0).usedFraction(), 0.0);
    const auto home = DiskSnapshot::current(root.path());
    ASSERT_TRUE(home);
    EXPECT_LE(home->available, home->total);
    EXPECT_FALSE(DiskSnapshot::current(root.path() / "missing"));
}

struct Supply {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;
};

std::optional<PowerSnapshot> powerFrom(const std::vector<Supply>& supplies) {
    TemporaryHome root;
    const auto folder = root.path() / "sys" / "class" / "power_supply";
    std::filesystem::create_directories(folder);
    for (const auto& supply : supplies) {
        for (const auto& [key, value] : supply.attributes) writeFixtureFile(folder / supply.name / key, value + "\n");
    }
    return PowerSnapshot::current(root.path());
}

TEST(PowerSnapshot, BatteryAndAdapterFromPowerSupplyFolders) {
    EXPECT_FALSE(powerFrom({}));
    EXPECT_FALSE(powerFrom({{"hidpp_battery_0", {{"type", "Battery"}, {"scope", "Device"}, {"capacity", "50"}}}}));

    const auto discharging = powerFrom({
        {"AC", {{"type", "Mains"}, {"online", "0"}}},
        {"BAT0",
         {{"type", "Battery"},
          {"status", "Discharging"},
          {"capacity", "80"},
          {"current_now", "500000"},
          {"voltage_now", "12200000"},
          {"temp", "315"}}},
    });
    ASSERT_TRUE(discharging);
    EXPECT_FALSE(discharging->isPluggedIn);
    EXPECT_FALSE(discharging->isCharging);
    EXPECT_EQ(discharging->chargePercent, 80);
    ASSERT_TRUE(discharging->watts);
    EXPECT_NEAR(*discharging->watts, -6.1, 1e-9);
    EXPECT_DOUBLE_EQ(*discharging->batteryCelsius, 31.5);
    EXPECT_FALSE(discharging->adapterWatts);
    EXPECT_EQ(PowerFormat::summary(*discharging), "Using 6.1 W · 80%");

    const auto charging = powerFrom({
        {"BAT1", {{"type", "Battery"}, {"status", "Charging"}, {"capacity", "58"}, {"power_now", "12340000"}}},
        {"ucsi-source-psy-USBC000:001",
         {{"type", "USB"}, {"online", "1"}, {"voltage_max", "20000000"}, {"current_max", "4800000"}}},
    });
    ASSERT_TRUE(charging);
    EXPECT_TRUE(charging->isPluggedIn);
    EXPECT_TRUE(charging->isCharging);
    EXPECT_EQ(charging->adapterWatts, 96);
    EXPECT_EQ(PowerFormat::summary(*charging), "Charging at 12.3 W · 96 W adapter · 58%");

    // Without adapter folders, a full battery is on external power.
    const auto full = powerFrom({{"BAT0", {{"type", "Battery"}, {"status", "Full"}, {"capacity", "100"}}}});
    ASSERT_TRUE(full);
    EXPECT_TRUE(full->isPluggedIn);
    EXPECT_FALSE(full->watts);
    EXPECT_EQ(full->thermalState, ThermalState::unknown);
    EXPECT_EQ(PowerFormat::summary(*full), "On the adapter · not charging · 100%");

    const auto noVoltage = powerFrom({{"BAT0", {{"type", "Battery"}, {"current_now", "1000"}, {"voltage_now", "0"}}}});
    ASSERT_TRUE(noVoltage);
    EXPECT_FALSE(noVoltage->watts);

    // 40 mA is 40,000 µA: a trickle, not a 16-bit negative.
    const auto trickle = powerFrom(
        {{"BAT0",
          {{"type", "Battery"}, {"status", "Charging"}, {"current_now", "40000"}, {"voltage_now", "12000000"}}}});
    ASSERT_TRUE(trickle && trickle->watts);
    EXPECT_NEAR(*trickle->watts, 0.48, 1e-9);
}

TEST(PowerSnapshot, AmperageAndWattsRules) {
    const std::pair<std::int64_t, std::int64_t> amperages[] = {
        {65535, 65535}, {4294967295LL, -1}, {-1500, -1500}, {-1, -1}, {1000, 1000}, {32768, 32768}, {40000, 40000},
    };
    for (const auto& [raw, expected] : amperages) EXPECT_EQ(PowerSnapshot::normaliseAmperage(raw), expected) << raw;
    EXPECT_DOUBLE_EQ(*PowerSnapshot::wattsFrom(12000, -500), -6.0);
    EXPECT_FALSE(PowerSnapshot::wattsFrom(0, 500));
    EXPECT_FALSE(PowerSnapshot::wattsFrom(std::nullopt, 500));
    EXPECT_FALSE(PowerSnapshot::wattsFrom(12000, std::nullopt));
}

TEST(Formats, BytesPercentagesPowerAndTemperature) {
    const std::pair<std::uint64_t, const char*> bytes[] = {
        {0, "0 B"},
        {999, "999 B"},
        {1000, "1.0 KB"},
        {99950, "100.0 KB"},
        {123456, "123 KB"},
        {1500000000, "1.5 GB"},
        {1000000000000000000ULL, "1000 PB"},
    };
    for (const auto& [count, text] : bytes) EXPECT_EQ(ByteFormat::compact(count), text) << count;
    EXPECT_EQ(ByteFormat::percent(0.456), "46%");
    EXPECT_EQ(ByteFormat::percent(0.745), "75%");  // halves away from zero
    EXPECT_EQ(ByteFormat::percent(0.0), "0%");
    EXPECT_EQ(PowerFormat::watts(-6.14), "6.1 W");
    EXPECT_EQ(PowerFormat::celsius(31.6), "32 °C");

    struct Case {
        PowerSnapshot power;
        const char* text;
    };
    const Case cases[] = {
        {{.watts = 0.04, .isPluggedIn = true, .chargePercent = 100}, "On the adapter · not charging · 100%"},
        {{.watts = -3.0, .isCharging = true, .isPluggedIn = true}, "Charging at 3.0 W"},
        {{.watts = 2.0, .isPluggedIn = true}, "2.0 W · not charging"},
        {{.adapterWatts = 65, .isCharging = true, .isPluggedIn = true}, "On the adapter · 65 W adapter"},
        {{}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(PowerFormat::summary(c.power), c.text);
    const std::pair<ThermalState, const char*> thermal[] = {
        {ThermalState::nominal, "normal"},       {ThermalState::fair, "warm"},       {ThermalState::serious, "hot"},
        {ThermalState::critical, "overheating"}, {ThermalState::unknown, "unknown"},
    };
    for (const auto& [state, text] : thermal) EXPECT_EQ(PowerFormat::thermal(state), text);
}

class SystemMonitorSampling : public ::testing::Test {
protected:
    platform::ManualMainLoop loop;
    TemporaryHome root;
    std::filesystem::path volume = root.path() / "volume";

    void SetUp() override {
        writeMeminfo(root.path(), 1000, 200);
        std::filesystem::create_directories(volume);
    }
};

TEST_F(SystemMonitorSampling, SamplesOnlyWhileWatchedAndReadsTheVolumeEveryTenthSample) {
    SystemMonitor monitor({.root = root.path(), .volume = volume});
    int changes = 0;
    auto connection = monitor.changed.connect([&] { ++changes; });
    EXPECT_FALSE(monitor.memory());

    monitor.addWatcher();
    EXPECT_EQ(changes, 1);
    ASSERT_TRUE(monitor.memory());
    EXPECT_TRUE(monitor.disk());
    EXPECT_FALSE(monitor.power());  // no battery in the tree

    // The volume disappears: only the 11th sample (10 timer firings later) notices.
    std::filesystem::remove(volume);
    loop.advance(std::chrono::seconds(18));
    EXPECT_TRUE(monitor.disk());
    EXPECT_EQ(changes, 1);  // unchanged samples are silent
    loop.advance(std::chrono::seconds(2));
    EXPECT_FALSE(monitor.disk());
    EXPECT_EQ(changes, 2);

    writeMeminfo(root.path(), 1000, 300);
    loop.advance(std::chrono::seconds(2));
    EXPECT_EQ(monitor.memory()->app, 310 * KiB);
    EXPECT_EQ(changes, 3);

    monitor.removeWatcher();
    EXPECT_FALSE(monitor.isSampling());
    writeMeminfo(root.path(), 1000, 400);
    loop.advance(std::chrono::seconds(10));
    EXPECT_EQ(monitor.memory()->app, 310 * KiB);
    monitor.refresh();  // a caller may still ask for one sample
    EXPECT_EQ(monitor.memory()->app, 410 * KiB);
}

TEST_F(SystemMonitorSampling, WatchersPairUpAndTheCountNeverGoesBelowZero) {
    SystemMonitor monitor({.root = root.path(), .volume = volume});
    monitor.removeWatcher();
    EXPECT_EQ(monitor.watchers(), 0);
    monitor.addWatcher();
    monitor.addWatcher();
    EXPECT_EQ(monitor.watchers(), 2);
    monitor.removeWatcher();
    EXPECT_TRUE(monitor.isSampling());
    monitor.removeWatcher();
    EXPECT_FALSE(monitor.isSampling());
    EXPECT_EQ(monitor.watchers(), 0);
}

TEST(SystemMonitor, ThisProcessHasAFootprint) {
    const auto footprint = SystemMonitor::currentProcessFootprint();
    ASSERT_TRUE(footprint);
    EXPECT_GT(*footprint, 1000000u);
}

// What a task manager shows: the resident set, not the anonymous memory of the moment.
TEST(SystemMonitor, ThisProcesssFootprintIsItsResidentSet) {
    TemporaryHome root;
    const auto folder = root.path() / "proc" / std::to_string(platform::currentProcessId());
    writeFixtureFile(folder / "statm", "30000 12000 4000 10 0 9000 0\n");
    writeFixtureFile(folder / "smaps_rollup",
                     "00400000-7fff [rollup]\nRss: 48000 kB\nAnonymous: 13800 kB\nSwap: 0 kB\n");
    const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    EXPECT_EQ(SystemMonitor::currentProcessFootprint(root.path()), 12000 * page);
}

}  // namespace
}  // namespace pellory
