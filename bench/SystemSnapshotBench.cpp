#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "MonitorKit/LocalServers.h"
#include "MonitorKit/MemoryHogs.h"
#include "MonitorKit/SystemMonitor.h"
#include "PlatformKit/files/Files.h"
#include "PlatformKit/testing/TemporaryHome.h"

namespace {

using namespace pellory;

// One sample as the monitor takes it (memory, power, the volume every tenth time), on this
// machine.
void BM_SystemMonitorRefresh(benchmark::State& state) {
    SystemMonitor monitor;
    for (auto _ : state) {
        monitor.refresh();
        benchmark::DoNotOptimize(monitor.memory());
    }
}
BENCHMARK(BM_SystemMonitorRefresh)->Unit(benchmark::kMicrosecond);

// Every reading at once, the volume included, as the menu and the memory section ask for them.
void BM_SystemSnapshotAllReadings(benchmark::State& state) {
    const auto home = platform::files::homeDirectory();
    for (auto _ : state) {
        benchmark::DoNotOptimize(SystemMonitor::readMemory());
        benchmark::DoNotOptimize(PowerSnapshot::current());
        benchmark::DoNotOptimize(DiskSnapshot::current(home));
        benchmark::DoNotOptimize(MemoryPressureInfo::current());
        benchmark::DoNotOptimize(SwapUsage::current());
    }
}
BENCHMARK(BM_SystemSnapshotAllReadings)->Unit(benchmark::kMicrosecond);

// The same on a laptop's tree: this machine's memory figures beside a battery, a USB-C adapter
// and four thermal zones, since this machine has no power supply to read.
void BM_SystemSnapshotLaptopTree(benchmark::State& state) {
    platform::testing::TemporaryHome root;
    const auto write = [](const std::filesystem::path& path, const std::string& text) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << text;
    };
    std::filesystem::create_directories(root.path() / "proc" / "pressure");
    // /proc files report no size, so they are read rather than copied.
    std::ifstream meminfo("/proc/meminfo");
    write(root.path() / "proc" / "meminfo", std::string(std::istreambuf_iterator<char>(meminfo), {}));
    write(root.path() / "proc" / "pressure" / "memory", "some avg10=0.00 avg60=0.00 avg300=0.00 total=0\n");
    const auto supplies = root.path() / "sys" / "class" / "power_supply";
    for (const auto& [key, value] : {std::pair<const char*, const char*>{"type", "Battery"},
                                     {"status", "Discharging"},
                                     {"capacity", "80"},
                                     {"current_now", "500000"},
                                     {"voltage_now", "12200000"},
                                     {"temp", "315"}}) {
        write(supplies / "BAT0" / key, std::string(value) + "\n");
    }
    for (const auto& [key, value] : {std::pair<const char*, const char*>{"type", "USB"},
                                     {"online", "1"},
                                     {"voltage_max", "20000000"},
                                     {"current_max", "3250000"}}) {
        write(supplies / "ucsi-source-psy-USBC000:001" / key, std::string(value) + "\n");
    }
    for (int zone = 0; zone < 4; ++zone) {
        const auto folder = root.path() / "sys" / "class" / "thermal" / ("thermal_zone" + std::to_string(zone));
        write(folder / "temp", "48000\n");
        write(folder / "trip_point_0_type", "passive\n");
        write(folder / "trip_point_0_temp", "95000\n");
        write(folder / "trip_point_1_type", "critical\n");
        write(folder / "trip_point_1_temp", "105000\n");
    }
    SystemMonitor monitor({.root = root.path(), .volume = root.path()});
    for (auto _ : state) {
        monitor.refresh();
        benchmark::DoNotOptimize(monitor.power());
    }
}
BENCHMARK(BM_SystemSnapshotLaptopTree)->Unit(benchmark::kMicrosecond);

// The memory section's list: the user's processes, the largest eight read in full and named.
void BM_MemoryHogsTop8(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(MemoryHogs::top(8));
}
BENCHMARK(BM_MemoryHogsTop8)->Unit(benchmark::kMillisecond);

// The local servers' list, read on demand by the program's one control (which keeps the package
// manager's answers).
void BM_LocalServersListing(benchmark::State& state) {
    const auto control = ProcessControl::live();
    for (auto _ : state) benchmark::DoNotOptimize(control.listening());
}
BENCHMARK(BM_LocalServersListing)->Unit(benchmark::kMillisecond);

}  // namespace
