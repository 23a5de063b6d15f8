#include "PlatformKit/fans/SimTemperatureSensors.h"

namespace pellory::platform {

void SimTemperatureSensors::set(const DieSensor& sensor, double celsius) {
    std::lock_guard lock(mutex_);
    sensors_[sensor.identity] = Entry{sensor, celsius, true};
}

void SimTemperatureSensors::remove(const std::string& identity) {
    std::lock_guard lock(mutex_);
    sensors_.erase(identity);
}

void SimTemperatureSensors::setAnswers(const std::string& identity, bool answers) {
    std::lock_guard lock(mutex_);
    if (auto found = sensors_.find(identity); found != sensors_.end()) found->second.answers = answers;
}

void SimTemperatureSensors::setLookUpFailure(std::optional<std::string> description) {
    std::lock_guard lock(mutex_);
    lookUpFailure_ = std::move(description);
}

std::size_t SimTemperatureSensors::lookUps() const {
    std::lock_guard lock(mutex_);
    return lookUps_;
}

std::size_t SimTemperatureSensors::reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
}

std::expected<std::vector<DieSensor>, std::string> SimTemperatureSensors::dieSensors() {
    std::lock_guard lock(mutex_);
    ++lookUps_;
    if (lookUpFailure_) return std::unexpected(*lookUpFailure_);
    std::vector<DieSensor> sensors;
    for (const auto& [identity, entry] : sensors_) sensors.push_back(entry.sensor);
    return sensors;
}

std::optional<double> SimTemperatureSensors::readCelsius(const DieSensor& sensor) {
    std::lock_guard lock(mutex_);
    ++reads_;
    const auto found = sensors_.find(sensor.identity);
    if (found == sensors_.end() || !found->second.answers) return std::nullopt;
    return found->second.celsius;
}

}  // namespace pellory::platform
