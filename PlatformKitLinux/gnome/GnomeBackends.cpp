#include "PlatformKitLinux/gnome/GnomeBackends.h"

#include <algorithm>

#include "PlatformKitLinux/gnome/GnomeAccessibility.h"
#include "PlatformKitLinux/gnome/GnomeEventSystem.h"
#include "PlatformKitLinux/gnome/GnomePermissions.h"
#include "PlatformKitLinux/gnome/GnomeScreens.h"
#include "PlatformKitLinux/gnome/GnomeSessionEvents.h"
#include "PlatformKitLinux/gnome/GnomeWorkspace.h"
#include "PlatformKitLinux/gnome/ShellExtension.h"

namespace pellory::platform::gnome {

bool isGnomeWaylandSession(const std::function<std::optional<std::string>(const std::string&)>& environment) {
    const auto desktops = environment("XDG_CURRENT_DESKTOP").value_or("");
    bool gnome = false;
    for (std::size_t start = 0; start <= desktops.size();) {
        const auto end = std::min(desktops.find(':', start), desktops.size());
        if (desktops.compare(start, end - start, "GNOME") == 0) gnome = true;
        start = end + 1;
    }
    const auto type = environment("XDG_SESSION_TYPE");
    const auto display = environment("WAYLAND_DISPLAY");
    const bool wayland = type == "wayland" || (display && !display->empty() && type != "x11");
    return gnome && wayland;
}

std::shared_ptr<ShellExtension> sessionExtension() {
    static const auto extension = std::make_shared<ShellExtension>();
    return extension;
}

void installGnome(Backends& backends, const std::shared_ptr<ShellExtension>& extension,
                  const std::shared_ptr<LinuxWorkspace>& workspace) {
    backends.accessibility = std::make_shared<GnomeAccessibility>(extension);
    backends.screens = std::make_shared<GnomeScreens>(extension);
    backends.workspace = std::make_shared<GnomeWorkspace>(workspace, extension);
    backends.sessionEvents = std::make_shared<GnomeSessionEvents>(backends.sessionEvents, extension, workspace);
    backends.events = std::make_shared<GnomeEventSystem>(extension);
    backends.permissions = std::make_shared<GnomePermissions>(backends.permissions, extension);
}

}  // namespace pellory::platform::gnome
