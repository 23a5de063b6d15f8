#pragma once
// Die temperatures from the kernel's hardware monitors: the hwmon devices of the processor's
// package and cores, recognised by the device's `name` (never by its hwmonN number, which
// changes when a device comes back). Each tempN_input (millidegrees) is one sensor; its
// tempN_label names it. A sensor's identity is the device's place under /sys/devices and the
// input's number, so it survives the device going away and returning as another hwmonN.
// Everything is read under `sysRoot` (the machine's "/sys", or a fixture tree).
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>

#include "PlatformKit/fans/TemperatureSensors.h"

namespace pellory::platform {

// The device names whose temperature inputs are the processor's own.
bool isDieSensorDevice(std::string_view hwmonName);

class HwmonTemperatureSensors final : public TemperatureSensors {
public:
    explicit HwmonTemperatureSensors(std::filesystem::path sysRoot = "/sys");

    std::expected<std::vector<DieSensor>, std::string> dieSensors() override;
    std::optional<double> readCelsius(const DieSensor& sensor) override;

private:
    std::optional<std::filesystem::path> findDevice(const std::string& place) const;

    std::filesystem::path root_;
    std::mutex mutex_;
    // Each device's place → the hwmonN folder it was last found in.
    std::map<std::string, std::filesystem::path> devices_;
};

std::shared_ptr<TemperatureSensors> hwmonTemperatureSensors(std::filesystem::path sysRoot = "/sys");

}  // namespace pellory::platform
