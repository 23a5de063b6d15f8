#include "Pellory/app/SessionKind.h"

#include "CoreKit/system/PermissionsMonitor.h"
#include "Pellory/app/AppCoordinator.h"
#include "PlatformKit/events/EventTaps.h"

namespace pellory {

platform::SessionKind sessionKind(const PermissionsMonitor& permissions) {
    return {permissions.inputRoute(), platform::events()->canPostEvents()};
}

platform::SessionKind sessionKind(const AppCoordinator& coordinator) {
    auto session = sessionKind(*coordinator.permissions());
    session.item = !coordinator.trayShows     ? platform::ItemPlace::nowhere
                   : coordinator.trayInTopBar ? platform::ItemPlace::topBar
                                              : platform::ItemPlace::tray;
    return session;
}

}  // namespace pellory
