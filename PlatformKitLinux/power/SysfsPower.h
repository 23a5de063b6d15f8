#pragma once
// The power source, the external displays and the external keyboards and mice as sysfs shows
// them, read from `root` (the machine's "/sys", or a fixture tree). Nothing here fails: what
// cannot be read gives the harmless value.
#include <filesystem>
#include <string>
#include <vector>

namespace pellory::platform::sysfs {

// True when a mains or USB supply is online; false when such supplies exist and none is, or, on a
// machine that has none, when a battery discharges; otherwise true.
bool isOnPowerAdapter(const std::filesystem::path& root);
// Whether any adapter or battery is listed: without one the power source is not known.
bool hasPowerSupply(const std::filesystem::path& root);
// Connected DRM connectors other than the built-in panel kinds (eDP, LVDS, DSI).
int externalDisplays(const std::filesystem::path& root);
// Keyboards (keys with repeat) and mice (relative X and Y) on USB or Bluetooth, by their names,
// each once, in the kernel's order; a device without a name is "an external device".
std::vector<std::string> externalInputDevices(const std::filesystem::path& root);
// Whether an input device reports a lid switch.
bool hasLidSwitch(const std::filesystem::path& root);

}  // namespace pellory::platform::sysfs
