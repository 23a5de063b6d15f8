#pragma once
// The backends of a GNOME Wayland session, which answer through Pellory's GNOME Shell extension
// (ShellExtension.h): other programs' windows (accessibility), the monitors' work areas
// (screens), the frontmost application, activation, polite quit, desktops and the clipboard's
// source (workspace), application activation (session events) and shortcuts (events). The
// extension is followed as it comes and goes, so one switched on later is used from then on;
// meanwhile calls fail with the sentence that says how to switch it on.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "PlatformKit/Platform.h"

namespace pellory::platform {
class LinuxWorkspace;
}

namespace pellory::platform::gnome {

class ShellExtension;

// Whether this is a GNOME session on Wayland: XDG_CURRENT_DESKTOP names GNOME among its
// desktops, and the session is Wayland.
bool isGnomeWaylandSession(const std::function<std::optional<std::string>(const std::string&)>& environment);

// The session's one connection to the extension, made on first use.
std::shared_ptr<ShellExtension> sessionExtension();

// Puts the GNOME backends in `backends` over the extension; `workspace` does the rest of the
// workspace (desktop entries, launching, processes); the session events and permissions already
// there are wrapped (sleep and wake, the touchpads' input route).
void installGnome(Backends& backends, const std::shared_ptr<ShellExtension>& extension,
                  const std::shared_ptr<LinuxWorkspace>& workspace);

}  // namespace pellory::platform::gnome
