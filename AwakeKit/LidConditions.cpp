#include "AwakeKit/LidConditions.h"

#include <memory>


namespace pellory {

namespace {

LidConditions conditionsFrom(platform::PowerReadings readings) {
    return {readings.isOnPowerAdapter,  readings.externalDisplays,     std::move(readings.externalInputDevices),
            readings.isLidClosed,       std::move(readings.lidSwitch), readings.hasLidSwitch,
            readings.isPowerSourceKnown};
}

}  // namespace

LidConditions LidConditions::read() { return conditionsFrom(platform::power()->readings()); }

std::function<LidConditions()> LidConditions::reader() {
    return [power = platform::power()] { return conditionsFrom(power->readings()); };
}

std::shared_ptr<platform::WorkQueue> LidConditions::queue() {
    static const auto shared = std::make_shared<platform::WorkQueue>("lid conditions", platform::Qos::utility);
    return shared;
}

std::string rawValue(PowerSource source) { return source == PowerSource::battery ? "battery" : "powerAdapter"; }

std::optional<PowerSource> powerSourceFromRawValue(std::string_view raw) {
    if (raw == "powerAdapter") return PowerSource::powerAdapter;
    if (raw == "battery") return PowerSource::battery;
    return std::nullopt;
}

std::string displayName(PowerSource source) {
    return source == PowerSource::battery ? "On battery" : "On power adapter";
}

}  // namespace pellory
