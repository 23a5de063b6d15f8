#pragma once
// The present conditions that decide whether this computer keeps running with its lid closed,
// and the two power sources the lid watcher tells apart.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "PlatformKit/dispatch/WorkQueue.h"
#include "PlatformKit/power/Power.h"

namespace pellory {

struct LidConditions {
    bool isOnPowerAdapter = true;
    int externalDisplays = 0;
    std::vector<std::string> externalInputDevices;
    bool isLidClosed = false;
    platform::LidSwitchSettings lidSwitch;
    // A machine without one has no lid to watch.
    bool hasLidSwitch = true;
    // Without a power supply to read, isOnPowerAdapter is a guess.
    bool isPowerSourceKnown = true;

    // logind always reports HandleLidSwitch; an empty one means logind could not be asked.
    bool areLidSettingsKnown() const { return !lidSwitch.onBattery.empty(); }

    bool hasExternalDisplay() const { return externalDisplays > 0; }
    bool hasExternalInput() const { return !externalInputDevices.empty(); }
    bool meetsDisplayAndInputRequirements() const { return hasExternalDisplay() && hasExternalInput(); }

    // From the installed power backend; never fails (see platform::PowerReadings). It asks logind,
    // so never on the main thread.
    static LidConditions read();
    // The same read over the backend installed now (picked on the caller's thread, where the
    // slots are installed), to run on `queue()`.
    static std::function<LidConditions()> reader();
    // The one queue the lid's readings are taken on.
    static std::shared_ptr<platform::WorkQueue> queue();

    friend bool operator==(const LidConditions&, const LidConditions&) = default;
};

enum class PowerSource { powerAdapter, battery };

std::string rawValue(PowerSource source);
std::optional<PowerSource> powerSourceFromRawValue(std::string_view raw);
std::string displayName(PowerSource source);
inline PowerSource powerSource(bool isOnPowerAdapter) {
    return isOnPowerAdapter ? PowerSource::powerAdapter : PowerSource::battery;
}

}  // namespace pellory
