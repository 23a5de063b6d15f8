#include "fanshared/ThermalSensors.h"

#include <utility>

#include "fanshared/FanLog.h"

namespace pellory {

ThermalSensors::ThermalSensors(std::shared_ptr<platform::TemperatureSensors> backend) : backend_(std::move(backend)) {}

std::vector<DieTemperature> ThermalSensors::read() {
    std::unique_lock lock(mutex_);
    // Nothing found so far is looked for again on every read: the sensors' driver may load late.
    if (!enumerated_ || sensors_.empty()) lockedEnumerate();
    auto readings = lockedRead();
    if (readings.empty() && !sensors_.empty()) {
        lockedEnumerate();
        readings = lockedRead();
    }
    auto failure = std::exchange(unloggedFailure_, std::nullopt);
    lock.unlock();
    if (failure)
        FanLog::fans().error("Could not open the hardware monitors for the temperature sensors: {public}", *failure);
    return readings;
}

std::size_t ThermalSensors::knownCount() {
    std::lock_guard lock(mutex_);
    return sensors_.size();
}

void ThermalSensors::reenumerate() {
    std::lock_guard lock(mutex_);
    sensors_.clear();
    enumerated_ = false;
}

void ThermalSensors::lockedEnumerate() {
    enumerated_ = true;
    sensors_.clear();
    auto found = backend_->dieSensors();
    if (!found) {
        if (!lookUpFailed_) unloggedFailure_ = found.error();
        lookUpFailed_ = true;
        return;
    }
    lookUpFailed_ = false;
    for (auto& sensor : *found) {
        const std::string identity = sensor.identity;
        sensors_.insert_or_assign(identity, std::move(sensor));
    }
}

std::vector<DieTemperature> ThermalSensors::lockedRead() {
    std::vector<DieTemperature> readings;
    for (const auto& [identity, sensor] : sensors_)
        if (const auto celsius = backend_->readCelsius(sensor)) readings.push_back({identity, sensor.name, *celsius});
    return readings;
}

}  // namespace pellory
