#include "AwakeKit/LidConditions.h"

namespace pellory {

LidConditions LidConditions::read() {
    auto readings = platform::power()->readings();
    return {readings.isOnPowerAdapter, readings.externalDisplays,     std::move(readings.externalInputDevices),
            readings.isLidClosed,      std::move(readings.lidSwitch), readings.hasLidSwitch,
            readings.isPowerSourceKnown};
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
