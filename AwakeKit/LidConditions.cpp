#include "AwakeKit/LidConditions.h"

#include <memory>

#include "PlatformKit/dispatch/GlobalQueue.h"
#include "PlatformKit/dispatch/MainQueue.h"

namespace pellory {

namespace {

LidConditions conditionsFrom(platform::PowerReadings readings) {
    return {readings.isOnPowerAdapter,  readings.externalDisplays,     std::move(readings.externalInputDevices),
            readings.isLidClosed,       std::move(readings.lidSwitch), readings.hasLidSwitch,
            readings.isPowerSourceKnown};
}

}  // namespace

LidConditions LidConditions::read() { return conditionsFrom(platform::power()->readings()); }

void LidConditions::readAway(std::function<void(LidConditions)> answer) {
    // The backend is picked on the caller's thread, where the slots are installed.
    platform::GlobalQueue::shared(platform::Qos::utility)
        .async([power = platform::power(), answer = std::move(answer)] {
            auto conditions = std::make_shared<LidConditions>(conditionsFrom(power->readings()));
            platform::mainQueue().async([answer, conditions] { answer(std::move(*conditions)); });
        });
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
