#pragma once
// Readings of the machine's memory, memory pressure, volumes and power supplies, taken from
// /proc and /sys under `root` (the machine's "/", or a fixture tree). Nothing here throws: a
// reading that cannot be taken is absent.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pellory::platform::system {

// Every "Key: value kB" line of <root>/proc/meminfo, in bytes (a line without a unit is taken
// as it stands). Absent when the file cannot be read or has no MemTotal.
std::optional<std::map<std::string, std::uint64_t>> readMeminfo(const std::filesystem::path& root);

// The ten-second averages of <root>/proc/pressure/memory, in percent of wall time: "some" is the
// share during which at least one task waited for memory, "full" the share during which every
// runnable task did.
struct PressureStall {
    double someAvg10 = 0;
    double fullAvg10 = 0;
    friend bool operator==(const PressureStall&, const PressureStall&) = default;
};
std::optional<PressureStall> readMemoryPressure(const std::filesystem::path& root);

// statvfs of a path: its volume's size and the space an ordinary user may still write.
struct VolumeCapacity {
    std::uint64_t total = 0;
    std::uint64_t available = 0;
};
std::optional<VolumeCapacity> volumeCapacity(const std::filesystem::path& path);

// One folder of <root>/sys/class/power_supply, its attributes as the kernel writes them; an
// attribute the supply does not have is absent.
struct PowerSupply {
    std::string name;    // the folder's name, e.g. "BAT0", "AC"
    std::string type;    // "Battery", "Mains", "USB", …
    std::string scope;   // "Device" for a peripheral's own battery (a mouse's); usually empty
    std::string status;  // "Charging", "Discharging", "Full", "Not charging", "Unknown"
    std::optional<bool> online;
    std::optional<std::int64_t> capacity;    // percent
    std::optional<std::int64_t> temp;        // tenths of a degree Celsius
    std::optional<std::int64_t> currentNow;  // µA
    std::optional<std::int64_t> voltageNow;  // µV
    std::optional<std::int64_t> powerNow;    // µW
    std::optional<std::int64_t> voltageMax;  // µV (an adapter's offer)
    std::optional<std::int64_t> currentMax;  // µA (an adapter's offer)
};
// The supplies in name order.
std::vector<PowerSupply> readPowerSupplies(const std::filesystem::path& root);

// The hottest thermal zone measured against its own trip points: 0 below every passive trip,
// 1 at a passive trip, 2 at a hot trip, 3 at a critical trip. Absent when no zone can be read.
std::optional<int> thermalLevel(const std::filesystem::path& root);

}  // namespace pellory::platform::system
