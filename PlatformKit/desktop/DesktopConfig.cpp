#include "PlatformKit/desktop/DesktopConfig.h"

#include <algorithm>
#include <cctype>

#include "PlatformKit/BackendSlot.h"

namespace pellory::platform {
namespace {

BackendSlot<DesktopConfig>& desktopConfigSlot() {
    static auto& instance = leakedSlot<DesktopConfig>("DesktopConfig");
    return instance;
}

}  // namespace

std::string DesktopConfigKey::name() const {
    if (store == DesktopConfigStore::xfconf) return file + " " + key;
    return file + " [" + group + "] " + key;
}

bool isTrueConfigValue(const std::string& value) {
    std::string lower(value);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower == "true" || lower == "on" || lower == "yes" || lower == "1";
}

std::shared_ptr<DesktopConfig> desktopConfig() { return desktopConfigSlot().get(); }

void installDesktopConfig(std::shared_ptr<DesktopConfig> backend) { desktopConfigSlot().install(std::move(backend)); }

std::shared_ptr<DesktopConfig> installedDesktopConfig() {
    return desktopConfigSlot().isFilled() ? desktopConfigSlot().get() : nullptr;
}

}  // namespace pellory::platform
