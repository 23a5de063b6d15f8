#include "PlatformKitLinux/fans/HwmonTemperatureSensors.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <map>
#include <system_error>

#include "PlatformKitLinux/fans/HwmonValues.h"

namespace pellory::platform {
namespace {

namespace fs = std::filesystem;

// Intel's per-core and package sensors, AMD's (the kernel's own driver and the out-of-tree one),
// the package zone Intel's thermal driver exposes, and the SoC zones of ARM boards.
constexpr std::array<std::string_view, 6> dieDevices = {"coretemp",     "k10temp",     "zenpower",
                                                        "x86_pkg_temp", "cpu_thermal", "soc_thermal"};

std::optional<std::string> readLine(const fs::path& path) {
    std::ifstream file(path);
    if (!file) return std::nullopt;
    std::string line;
    if (!std::getline(file, line)) return std::nullopt;
    return hwmonLine(line);
}

// Where the device sits under the sysfs root, without the hwmon class's own folders: the part of
// its path that a new hwmonN number does not change.
std::string devicePlace(const fs::path& root, const fs::path& hwmon) {
    std::error_code error;
    const fs::path real = fs::canonical(hwmon, error);
    const fs::path realRoot = fs::canonical(root, error);
    if (error) return hwmon.lexically_relative(root).string();
    fs::path place = real.lexically_relative(realRoot);
    if (place.has_filename() && place.filename().string().starts_with("hwmon")) place = place.parent_path();
    if (place.filename() == "hwmon") place = place.parent_path();
    // A device outside /sys/devices (a fixture's plain folder) keeps its full place.
    if (place.empty() || place == fs::path("class")) return real.lexically_relative(realRoot).string();
    return place.string();
}

}  // namespace

bool isDieSensorDevice(std::string_view hwmonName) {
    return std::find(dieDevices.begin(), dieDevices.end(), hwmonName) != dieDevices.end();
}

HwmonTemperatureSensors::HwmonTemperatureSensors(fs::path sysRoot) : root_(std::move(sysRoot)) {}

std::expected<std::vector<DieSensor>, std::string> HwmonTemperatureSensors::dieSensors() {
    const fs::path folder = root_ / "class/hwmon";
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    // A machine without hardware monitors has no such folder: no sensors, nothing wrong.
    if (error == std::errc::no_such_file_or_directory) return std::vector<DieSensor>{};
    if (error)
        return std::unexpected(
            fmt::format("The hardware monitors in {} could not be read: {}.", folder.string(), error.message()));
    std::vector<DieSensor> sensors;
    std::map<std::string, fs::path> found;
    for (auto entry = entries; entry != fs::directory_iterator(); entry.increment(error)) {
        if (error) break;
        const fs::path hwmon = entry->path();
        const auto name = readLine(hwmon / "name");
        if (!name || !isDieSensorDevice(*name)) continue;
        const std::string place = devicePlace(root_, hwmon);
        found[place] = hwmon;
        std::error_code listError;
        for (fs::directory_iterator file(hwmon, listError), end; !listError && file != end; file.increment(listError)) {
            const std::string fileName = file->path().filename().string();
            const auto number = hwmonInputNumber(fileName, "temp");
            if (!number) continue;
            const auto label = readLine(hwmon / fmt::format("temp{}_label", *number));
            sensors.push_back(DieSensor{fmt::format("{}#temp{}", place, *number),
                                        label && !label->empty() ? fmt::format("{} {}", *name, *label)
                                                                 : fmt::format("{} temp{}", *name, *number)});
        }
    }
    std::sort(sensors.begin(), sensors.end(), [](const auto& a, const auto& b) { return a.identity < b.identity; });
    std::lock_guard lock(mutex_);
    devices_ = std::move(found);
    return sensors;
}

std::optional<fs::path> HwmonTemperatureSensors::findDevice(const std::string& place) const {
    std::error_code error;
    for (fs::directory_iterator entry(root_ / "class/hwmon", error), end; !error && entry != end;
         entry.increment(error)) {
        const auto name = readLine(entry->path() / "name");
        if (name && isDieSensorDevice(*name) && devicePlace(root_, entry->path()) == place) return entry->path();
    }
    return std::nullopt;
}

std::optional<double> HwmonTemperatureSensors::readCelsius(const DieSensor& sensor) {
    const auto hash = sensor.identity.rfind("#temp");
    if (hash == std::string::npos) return std::nullopt;
    const std::string place = sensor.identity.substr(0, hash);
    const std::string input = sensor.identity.substr(hash + 1) + "_input";
    std::lock_guard lock(mutex_);
    auto known = devices_.find(place);
    std::optional<std::string> text;
    if (known != devices_.end()) text = readLine(known->second / input);
    if (!text) {
        // The device may have come back under another hwmonN since it was last found.
        const auto device = findDevice(place);
        if (!device) {
            devices_.erase(place);
            return std::nullopt;
        }
        devices_[place] = *device;
        text = readLine(*device / input);
        if (!text) return std::nullopt;
    }
    return celsiusFromMillidegrees(*text);
}

std::shared_ptr<TemperatureSensors> hwmonTemperatureSensors(fs::path sysRoot) {
    return std::make_shared<HwmonTemperatureSensors>(std::move(sysRoot));
}

}  // namespace pellory::platform
