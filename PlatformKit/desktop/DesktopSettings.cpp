#include "PlatformKit/desktop/DesktopSettings.h"

#include "PlatformKit/BackendSlot.h"

namespace pellory::platform {
namespace {

BackendSlot<DesktopSettings>& desktopSettingsSlot() {
    static auto& instance = leakedSlot<DesktopSettings>("DesktopSettings");
    return instance;
}

}  // namespace

std::string DesktopSettingsError::description() const {
    const std::string name = schema + " " + key;
    switch (kind) {
    case Kind::notInstalled: return "The setting " + name + " is not installed on this desktop.";
    case Kind::invalidValue: return "The setting " + name + " does not accept that value.";
    case Kind::notWritable: return "The setting " + name + " is locked by the system administrator.";
    }
    return "The setting " + name + " could not be changed.";
}

std::shared_ptr<DesktopSettings> desktopSettings() { return desktopSettingsSlot().get(); }

void installDesktopSettings(std::shared_ptr<DesktopSettings> backend) {
    desktopSettingsSlot().install(std::move(backend));
}

std::shared_ptr<DesktopSettings> installedDesktopSettings() {
    return desktopSettingsSlot().isFilled() ? desktopSettingsSlot().get() : nullptr;
}

}  // namespace pellory::platform
