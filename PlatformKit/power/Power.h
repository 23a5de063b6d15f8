#pragma once
// Power assertions (holding off idle sleep) and the readings the lid watcher needs: the power
// source, the external displays and input devices, the lid and what the system does when it
// closes.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace pellory::platform {

enum class PowerAssertionType {
    preventUserIdleDisplaySleep,  // the screen stays lit and the machine awake
    preventUserIdleSystemSleep,   // the screen may turn off; the machine keeps running
};

// The type's name as the power tools show it: "PreventUserIdleDisplaySleep" or
// "PreventUserIdleSystemSleep".
std::string powerAssertionTypeName(PowerAssertionType type);

struct PowerError {
    std::string reason;  // what the system said, a complete sentence

    std::string description() const;
    friend bool operator==(const PowerError&, const PowerError&) = default;
};

// A held assertion; destroying it releases it.
class PowerAssertion {
public:
    virtual ~PowerAssertion() = default;
    // Non-zero, unique among the assertions the backend handed out.
    virtual std::uint32_t identifier() const = 0;
};

// What logind does when the lid closes, each as its setting spells it ("suspend", "ignore", …);
// empty when it could not be read.
struct LidSwitchSettings {
    std::string onBattery;        // HandleLidSwitch
    std::string onExternalPower;  // HandleLidSwitchExternalPower
    std::string whenDocked;       // HandleLidSwitchDocked

    friend bool operator==(const LidSwitchSettings&, const LidSwitchSettings&) = default;
};

// Every reading that fails gives the harmless value: on the adapter, no displays, no devices,
// lid open, settings unknown (empty), power source unknown.
struct PowerReadings {
    bool hasLidSwitch = true;  // false only when the machine shows it has none
    bool isOnPowerAdapter = true;
    bool isPowerSourceKnown = true;  // false when no power supply could be read
    int externalDisplays = 0;
    std::vector<std::string> externalInputDevices;  // each name once, in discovery order
    bool isLidClosed = false;
    LidSwitchSettings lidSwitch;

    friend bool operator==(const PowerReadings&, const PowerReadings&) = default;
};

// Each call may wait for the system (up to a few seconds): never called on the main thread.
class Power {
public:
    virtual ~Power() = default;
    virtual std::expected<std::unique_ptr<PowerAssertion>, PowerError> takeAssertion(PowerAssertionType type,
                                                                                     const std::string& name) = 0;
    virtual PowerReadings readings() = 0;
};

// The installed backend; an empty slot is an error (see Platform.h).
std::shared_ptr<Power> power();
void installPower(std::shared_ptr<Power> power);

}  // namespace pellory::platform
