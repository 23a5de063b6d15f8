#include "PlatformKitLinux/sway/SwayWindowBackends.h"

#include "PlatformKitLinux/sway/SwayAccessibility.h"
#include "PlatformKitLinux/sway/SwayDesktop.h"
#include "PlatformKitLinux/sway/SwayScreens.h"
#include "PlatformKitLinux/sway/SwaySessionEvents.h"

namespace pellory::platform::sway {

WindowBackends windowBackends(std::shared_ptr<SwayIpc> ipc, std::shared_ptr<Workspace> workspace,
                              std::shared_ptr<SessionEvents> sessionEvents, x11::ApplicationLookup lookup) {
    auto desktop = std::make_shared<SwayDesktop>(std::move(ipc));
    auto windows = std::make_shared<SwayWorkspace>(std::move(workspace), desktop, std::move(lookup));
    return WindowBackends{
        .desktop = desktop,
        .accessibility = std::make_shared<SwayAccessibility>(desktop),
        .screens = std::make_shared<SwayScreens>(desktop),
        .workspace = windows,
        .sessionEvents = std::make_shared<SwaySessionEvents>(std::move(sessionEvents), windows, desktop),
    };
}

}  // namespace pellory::platform::sway
