#pragma once
// What the machine is doing right now (memory, memory pressure, swap, the home volume, the
// battery and its adapter) as small values, and SystemMonitor, which keeps the latest memory,
// disk and power readings and samples every 2 seconds only while some view watches it.
// The readers take the folder that holds /proc and /sys as a parameter, so fixture trees stand
// in for the machine in tests.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "PlatformKit/dispatch/Signal.h"

namespace pellory {

namespace platform {
class RepeatingTimer;
}

struct MemorySnapshot {
    std::uint64_t total = 0;
    std::uint64_t used = 0;  // app + wired + compressed, capped at total
    std::uint64_t available = 0;
    std::uint64_t app = 0;         // anonymous and shared memory
    std::uint64_t wired = 0;       // kernel memory that cannot be reclaimed
    std::uint64_t compressed = 0;  // the compressed swap cache's own pages

    double usedFraction() const;
    double availableFraction() const { return 1.0 - usedFraction(); }

    static MemorySnapshot make(std::uint64_t pageSize, std::uint64_t total, std::uint64_t internalPages,
                               std::uint64_t purgeablePages, std::uint64_t wiredPages, std::uint64_t compressedPages);
    // From the fields of /proc/meminfo (bytes): app = AnonPages + Shmem; wired = SUnreclaim +
    // KernelStack + PageTables; compressed = Zswap. Cached files and free memory are not used.
    static MemorySnapshot fromMeminfo(const std::map<std::string, std::uint64_t>& meminfo);

    friend bool operator==(const MemorySnapshot&, const MemorySnapshot&) = default;
};

enum class MemoryPressure { normal = 1, warning = 2, critical = 4 };

namespace MemoryPressureInfo {
std::optional<MemoryPressure> fromLevel(int level);
std::string title(MemoryPressure pressure);
std::string detail(MemoryPressure pressure);
// From the kernel's pressure stall figures: critical when every runnable task waited for memory
// at least 10% of the last ten seconds, warning when some task waited at least 10% of them (or
// all of them 1%), otherwise normal. Nothing where those figures cannot be read.
std::optional<MemoryPressure> current(const std::filesystem::path& root = "/");
// What the section says in place of a reading.
inline constexpr std::string_view unreadable =
    "This kernel does not report memory pressure (/proc/pressure/memory cannot be read), so Pellory cannot tell "
    "how hard Linux is working to find memory. Kernels that leave it off turn it on with the boot option psi=1.";
}  // namespace MemoryPressureInfo

struct SwapUsage {
    std::uint64_t total = 0;
    std::uint64_t used = 0;
    bool isSignificant() const { return used > 1073741824ULL; }
    static std::optional<SwapUsage> current(const std::filesystem::path& root = "/");
    friend bool operator==(const SwapUsage&, const SwapUsage&) = default;
};

struct DiskSnapshot {
    DiskSnapshot() = default;
    DiskSnapshot(std::uint64_t total, std::uint64_t available);

    std::uint64_t total = 0;
    std::uint64_t available = 0;  // never above total
    std::uint64_t used() const { return total - available; }
    double usedFraction() const;
    // The volume holding `path`: its size and what an ordinary user may still write on it.
    static std::optional<DiskSnapshot> current(const std::filesystem::path& path);
    friend bool operator==(const DiskSnapshot&, const DiskSnapshot&) = default;
};

// The system's own summary of thermal pressure; unknown where no thermal zone can be read.
enum class ThermalState { nominal, fair, serious, critical, unknown };

struct PowerSnapshot {
    std::optional<double> batteryCelsius;
    std::optional<double> watts;  // into the battery (positive) or out of it (negative)
    std::optional<int> adapterWatts;
    bool isCharging = false;
    bool isPluggedIn = false;
    std::optional<int> chargePercent;
    ThermalState thermalState = ThermalState::unknown;

    // The system's battery (a peripheral's own battery does not count) with the adapters beside
    // it; absent on a machine without one.
    static std::optional<PowerSnapshot> current(const std::filesystem::path& root = "/");
    // A current in µA that arrived as an unsigned 32-bit pattern, back as a signed one.
    static std::int64_t normaliseAmperage(std::int64_t raw);
    static std::optional<double> wattsFrom(std::optional<std::int64_t> millivolts,
                                           std::optional<std::int64_t> milliamps);

    friend bool operator==(const PowerSnapshot&, const PowerSnapshot&) = default;
};

// Where the monitor reads from: the folder holding /proc and /sys, and the volume it shows.
struct SystemSources {
    std::filesystem::path root = "/";
    std::filesystem::path volume;  // empty: the user's home folder
};

// Lives on the main thread.
class SystemMonitor {
public:
    static constexpr int diskEvery = 10;

    explicit SystemMonitor(SystemSources sources = {});
    ~SystemMonitor();
    SystemMonitor(const SystemMonitor&) = delete;
    SystemMonitor& operator=(const SystemMonitor&) = delete;

    const std::optional<MemorySnapshot>& memory() const { return memory_; }
    const std::optional<DiskSnapshot>& disk() const { return disk_; }
    const std::optional<PowerSnapshot>& power() const { return power_; }
    int watchers() const { return watchers_; }
    bool isSampling() const { return timer_ != nullptr; }

    // Calls must be paired: the first watcher samples at once and starts the 2-second timer, the
    // last one to leave stops it.
    void addWatcher();
    void removeWatcher();
    // One sample now: memory and power always, the volume at the first and every 10th sample.
    void refresh();

    static std::optional<MemorySnapshot> readMemory(const std::filesystem::path& root = "/");
    // The memory this process has resident (VmRSS), as a task manager shows it.
    static std::optional<std::uint64_t> currentProcessFootprint(const std::filesystem::path& root = "/");

    // Emitted on the main thread after a sample changed a reading; an unchanged sample is silent.
    platform::Signal<> changed;

private:
    SystemSources sources_;
    std::optional<MemorySnapshot> memory_;
    std::optional<DiskSnapshot> disk_;
    std::optional<PowerSnapshot> power_;
    std::unique_ptr<platform::RepeatingTimer> timer_;
    int watchers_ = 0;
    int samplesUntilDiskRefresh_ = 0;
};

}  // namespace pellory
