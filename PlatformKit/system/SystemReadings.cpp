#include "PlatformKit/system/SystemReadings.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <charconv>
#include <string_view>
#include <system_error>

#include "PlatformKit/system/ProcFiles.h"

namespace pellory::platform::system {

namespace {

// Lines of a text, without their breaks.
template <class F>
void forEachLine(std::string_view text, F&& f) {
    while (!text.empty()) {
        const auto end = text.find('\n');
        f(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

// The value after "key=" in a pressure line ("some avg10=1.25 avg60=…").
std::optional<double> pressureField(std::string_view line, std::string_view key) {
    const auto at = line.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = line.substr(at + key.size());
    rest = rest.substr(0, rest.find(' '));
    double value = 0;
    const auto [ptr, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    if (error != std::errc{} || ptr == rest.data()) return std::nullopt;
    return value;
}

std::vector<std::filesystem::path> sortedEntries(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> entries;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        entries.push_back(it->path());
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

std::optional<std::int64_t> integerFile(const std::filesystem::path& path) {
    const auto line = readFirstLine(path);
    return line ? parseInteger(*line) : std::nullopt;
}

std::string textFile(const std::filesystem::path& path) {
    const auto line = readFirstLine(path);
    return line ? std::string(trimmed(*line)) : std::string();
}

}  // namespace

std::optional<std::map<std::string, std::uint64_t>> readMeminfo(const std::filesystem::path& root) {
    const auto text = readTextFile(root / "proc" / "meminfo");
    if (!text) return std::nullopt;
    std::map<std::string, std::uint64_t> values;
    forEachLine(*text, [&](std::string_view line) {
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) return;
        std::string_view rest = trimmed(line.substr(colon + 1));
        std::uint64_t scale = 1;
        if (rest.ends_with(" kB")) {
            rest.remove_suffix(3);
            scale = 1024;
        }
        if (const auto value = parseUnsigned(rest)) values[std::string(line.substr(0, colon))] = *value * scale;
    });
    if (!values.contains("MemTotal")) return std::nullopt;
    return values;
}

std::optional<PressureStall> readMemoryPressure(const std::filesystem::path& root) {
    const auto text = readTextFile(root / "proc" / "pressure" / "memory");
    if (!text) return std::nullopt;
    std::optional<double> some;
    std::optional<double> full;
    forEachLine(*text, [&](std::string_view line) {
        if (line.starts_with("some ")) some = pressureField(line, "avg10=");
        if (line.starts_with("full ")) full = pressureField(line, "avg10=");
    });
    if (!some) return std::nullopt;
    return PressureStall{.someAvg10 = *some, .fullAvg10 = full.value_or(0)};
}

std::optional<VolumeCapacity> volumeCapacity(const std::filesystem::path& path) {
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) return std::nullopt;
    const std::uint64_t unit = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
    return VolumeCapacity{.total = static_cast<std::uint64_t>(info.f_blocks) * unit,
                          .available = static_cast<std::uint64_t>(info.f_bavail) * unit};
}

std::vector<PowerSupply> readPowerSupplies(const std::filesystem::path& root) {
    std::vector<PowerSupply> supplies;
    for (const auto& folder : sortedEntries(root / "sys" / "class" / "power_supply")) {
        PowerSupply supply;
        supply.name = folder.filename().string();
        supply.type = textFile(folder / "type");
        if (supply.type.empty()) continue;
        supply.scope = textFile(folder / "scope");
        supply.status = textFile(folder / "status");
        if (const auto online = integerFile(folder / "online")) supply.online = *online != 0;
        supply.capacity = integerFile(folder / "capacity");
        supply.temp = integerFile(folder / "temp");
        supply.currentNow = integerFile(folder / "current_now");
        supply.voltageNow = integerFile(folder / "voltage_now");
        supply.powerNow = integerFile(folder / "power_now");
        supply.voltageMax = integerFile(folder / "voltage_max");
        supply.currentMax = integerFile(folder / "current_max");
        supplies.push_back(std::move(supply));
    }
    return supplies;
}

std::optional<int> thermalLevel(const std::filesystem::path& root) {
    std::optional<int> hottest;
    for (const auto& zone : sortedEntries(root / "sys" / "class" / "thermal")) {
        if (!zone.filename().string().starts_with("thermal_zone")) continue;
        const auto temp = integerFile(zone / "temp");
        if (!temp) continue;
        int level = 0;
        for (int trip = 0; trip < 32; ++trip) {
            const std::string prefix = "trip_point_" + std::to_string(trip) + "_";
            const std::string type = textFile(zone / (prefix + "type"));
            if (type.empty()) break;
            const auto limit = integerFile(zone / (prefix + "temp"));
            if (!limit || *limit <= 0 || *temp < *limit) continue;
            if (type == "critical")
                level = std::max(level, 3);
            else if (type == "hot")
                level = std::max(level, 2);
            else if (type == "passive")
                level = std::max(level, 1);
        }
        hottest = std::max(hottest.value_or(0), level);
    }
    return hottest;
}

}  // namespace pellory::platform::system
