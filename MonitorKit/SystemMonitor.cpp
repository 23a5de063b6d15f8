#include "MonitorKit/SystemMonitor.h"

#include <algorithm>
#include <cmath>

#include "CoreKit/logs/Log.h"
#include "PlatformKit/dispatch/RepeatingTimer.h"
#include "PlatformKit/files/Files.h"
#include "PlatformKit/process/ProcessTable.h"
#include "PlatformKit/system/SystemReadings.h"

namespace pellory {

namespace {

double cappedFraction(std::uint64_t part, std::uint64_t whole) {
    if (whole == 0) return 0.0;
    return std::min(1.0, static_cast<double>(part) / static_cast<double>(whole));
}

std::uint64_t field(const std::map<std::string, std::uint64_t>& values, const char* key) {
    const auto it = values.find(key);
    return it == values.end() ? 0 : it->second;
}

bool isAdapter(const platform::system::PowerSupply& supply) { return supply.type != "Battery"; }

}  // namespace

double MemorySnapshot::usedFraction() const { return cappedFraction(used, total); }

MemorySnapshot MemorySnapshot::make(std::uint64_t pageSize, std::uint64_t total, std::uint64_t internalPages,
                                    std::uint64_t purgeablePages, std::uint64_t wiredPages,
                                    std::uint64_t compressedPages) {
    MemorySnapshot snapshot;
    const std::uint64_t appPages = internalPages > purgeablePages ? internalPages - purgeablePages : 0;
    snapshot.total = total;
    snapshot.app = appPages * pageSize;
    snapshot.wired = wiredPages * pageSize;
    snapshot.compressed = compressedPages * pageSize;
    snapshot.used = std::min(total, snapshot.app + snapshot.wired + snapshot.compressed);
    snapshot.available = total - snapshot.used;
    return snapshot;
}

MemorySnapshot MemorySnapshot::fromMeminfo(const std::map<std::string, std::uint64_t>& meminfo) {
    return make(1, field(meminfo, "MemTotal"), field(meminfo, "AnonPages") + field(meminfo, "Shmem"), 0,
                field(meminfo, "SUnreclaim") + field(meminfo, "KernelStack") + field(meminfo, "PageTables"),
                field(meminfo, "Zswap"));
}

namespace MemoryPressureInfo {

std::optional<MemoryPressure> fromLevel(int level) {
    switch (level) {
    case 1: return MemoryPressure::normal;
    case 2: return MemoryPressure::warning;
    case 4: return MemoryPressure::critical;
    default: return std::nullopt;
    }
}

std::string title(MemoryPressure pressure) {
    switch (pressure) {
    case MemoryPressure::normal: return "Normal";
    case MemoryPressure::warning: return "Under pressure";
    case MemoryPressure::critical: return "Critical";
    }
    return "Normal";
}

std::string detail(MemoryPressure pressure) {
    switch (pressure) {
    case MemoryPressure::normal:
        return "Linux has all the memory it needs. Free memory being low is not a problem — the kernel keeps "
               "almost none spare on purpose.";
    case MemoryPressure::warning:
        return "Linux is reclaiming and swapping to keep up. Things still work; the biggest apps below are where "
               "the memory has gone.";
    case MemoryPressure::critical:
        return "Linux is short of memory and swapping heavily. Quitting something large will help more than "
               "anything else.";
    }
    return {};
}

std::optional<MemoryPressure> current(const std::filesystem::path& root) {
    const auto stall = platform::system::readMemoryPressure(root);
    if (!stall) return std::nullopt;
    if (stall->fullAvg10 >= 10.0) return MemoryPressure::critical;
    if (stall->someAvg10 >= 10.0 || stall->fullAvg10 >= 1.0) return MemoryPressure::warning;
    return MemoryPressure::normal;
}

}  // namespace MemoryPressureInfo

std::optional<SwapUsage> SwapUsage::current(const std::filesystem::path& root) {
    const auto meminfo = platform::system::readMeminfo(root);
    if (!meminfo || !meminfo->contains("SwapTotal")) return std::nullopt;
    const std::uint64_t total = field(*meminfo, "SwapTotal");
    const std::uint64_t free = std::min(total, field(*meminfo, "SwapFree"));
    return SwapUsage{.total = total, .used = total - free};
}

DiskSnapshot::DiskSnapshot(std::uint64_t totalBytes, std::uint64_t availableBytes)
    : total(totalBytes), available(std::min(availableBytes, totalBytes)) {}

double DiskSnapshot::usedFraction() const { return cappedFraction(used(), total); }

std::optional<DiskSnapshot> DiskSnapshot::current(const std::filesystem::path& path) {
    const auto capacity = platform::system::volumeCapacity(path);
    if (!capacity) return std::nullopt;
    return DiskSnapshot(capacity->total, capacity->available);
}

std::int64_t PowerSnapshot::normaliseAmperage(std::int64_t raw) {
    // The kernel gives microamperes: a 16-bit pattern is a real current of a few tens of mA.
    if (raw >= (std::int64_t{1} << 31)) return raw - (std::int64_t{1} << 32);
    return raw;
}

std::optional<double> PowerSnapshot::wattsFrom(std::optional<std::int64_t> millivolts,
                                               std::optional<std::int64_t> milliamps) {
    if (!millivolts || !milliamps || *millivolts < 1) return std::nullopt;
    return static_cast<double>(*millivolts) * static_cast<double>(*milliamps) / 1000000.0;
}

std::optional<PowerSnapshot> PowerSnapshot::current(const std::filesystem::path& root) {
    const auto supplies = platform::system::readPowerSupplies(root);
    const auto battery = std::find_if(supplies.begin(), supplies.end(), [](const auto& supply) {
        return supply.type == "Battery" && supply.scope != "Device";
    });
    if (battery == supplies.end()) return std::nullopt;

    PowerSnapshot power;
    power.isCharging = battery->status == "Charging";
    const bool hasAdapters = std::any_of(supplies.begin(), supplies.end(), isAdapter);
    if (hasAdapters) {
        power.isPluggedIn = std::any_of(supplies.begin(), supplies.end(), [](const auto& supply) {
            return isAdapter(supply) && supply.online.value_or(false);
        });
    } else {
        power.isPluggedIn =
            battery->status == "Charging" || battery->status == "Full" || battery->status == "Not charging";
    }
    for (const auto& supply : supplies) {
        if (!isAdapter(supply) || !supply.online.value_or(false) || !supply.voltageMax || !supply.currentMax) continue;
        if (*supply.voltageMax <= 0 || *supply.currentMax <= 0) continue;
        const double offered = static_cast<double>(*supply.voltageMax) * static_cast<double>(*supply.currentMax) / 1e12;
        power.adapterWatts = static_cast<int>(std::lround(offered));
        break;
    }

    // The kernel gives magnitudes (some drivers sign them); the battery's status says which way
    // the power flows.
    std::optional<double> magnitude;
    if (battery->powerNow) {
        magnitude = std::fabs(static_cast<double>(*battery->powerNow) / 1e6);
    } else if (battery->currentNow && battery->voltageNow) {
        const auto milliamps = normaliseAmperage(*battery->currentNow) / 1000;
        if (const auto w = wattsFrom(*battery->voltageNow / 1000, milliamps)) magnitude = std::fabs(*w);
    }
    if (magnitude) power.watts = battery->status == "Discharging" ? -*magnitude : *magnitude;

    if (battery->temp) power.batteryCelsius = static_cast<double>(*battery->temp) / 10.0;
    if (battery->capacity) power.chargePercent = static_cast<int>(*battery->capacity);
    if (const auto level = platform::system::thermalLevel(root)) {
        static constexpr ThermalState states[] = {ThermalState::nominal, ThermalState::fair, ThermalState::serious,
                                                  ThermalState::critical};
        power.thermalState = states[std::clamp(*level, 0, 3)];
    }
    return power;
}

SystemMonitor::SystemMonitor(SystemSources sources) : sources_(std::move(sources)) {}

SystemMonitor::~SystemMonitor() = default;

void SystemMonitor::addWatcher() {
    if (++watchers_ != 1) return;
    refresh();
    timer_ = std::make_unique<platform::RepeatingTimer>(std::chrono::seconds(2), [this] { refresh(); });
}

void SystemMonitor::removeWatcher() {
    watchers_ = std::max(0, watchers_ - 1);
    if (watchers_ == 0) timer_.reset();
}

void SystemMonitor::refresh() {
    bool differs = false;
    const auto store = [&differs](auto& slot, auto value) {
        if (slot == value) return;
        slot = std::move(value);
        differs = true;
    };
    store(memory_, readMemory(sources_.root));
    store(power_, PowerSnapshot::current(sources_.root));
    if (samplesUntilDiskRefresh_ <= 0) {
        store(disk_,
              DiskSnapshot::current(sources_.volume.empty() ? platform::files::homeDirectory() : sources_.volume));
        samplesUntilDiskRefresh_ = diskEvery;
    }
    --samplesUntilDiskRefresh_;
    if (differs) changed.emit();
}

std::optional<MemorySnapshot> SystemMonitor::readMemory(const std::filesystem::path& root) {
    const auto meminfo = platform::system::readMeminfo(root);
    if (!meminfo) {
        Log::core().error("Could not read the memory figures from {public}.", (root / "proc" / "meminfo").string());
        return std::nullopt;
    }
    return MemorySnapshot::fromMeminfo(*meminfo);
}

std::optional<std::uint64_t> SystemMonitor::currentProcessFootprint(const std::filesystem::path& root) {
    return platform::residentBytes(platform::currentProcessId(), root);
}

}  // namespace pellory
