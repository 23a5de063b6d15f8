#include "PlatformKitLinux/x11/WindowBackends.h"

#include "PlatformKitLinux/x11/Desktop.h"
#include "PlatformKitLinux/x11/X11Accessibility.h"
#include "PlatformKitLinux/x11/X11Screens.h"
#include "PlatformKitLinux/x11/X11SessionEvents.h"

namespace pellory::platform::x11 {

WindowBackends windowBackends(std::shared_ptr<Connection> connection, std::shared_ptr<Workspace> workspace,
                              std::shared_ptr<SessionEvents> sessionEvents, ApplicationLookup lookup) {
    auto desktop = std::make_shared<Desktop>(std::move(connection));
    auto windows = std::make_shared<X11Workspace>(std::move(workspace), desktop, std::move(lookup));
    return WindowBackends{
        .accessibility = std::make_shared<X11Accessibility>(desktop),
        .screens = std::make_shared<X11Screens>(desktop),
        .workspace = windows,
        .sessionEvents = std::make_shared<X11SessionEvents>(std::move(sessionEvents), windows, desktop),
    };
}

}  // namespace pellory::platform::x11
