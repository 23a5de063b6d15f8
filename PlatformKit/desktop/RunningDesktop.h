#pragma once
// Which desktop this session runs, as far as the session announces it: what decides whether a
// program that belongs to one desktop (GNOME's window manager, its dock) is there to read its
// settings. Known from XDG_CURRENT_DESKTOP, else the display manager's XDG_SESSION_DESKTOP or
// DESKTOP_SESSION, else SWAYSOCK for sway; Wayland when XDG_SESSION_TYPE says so, or when
// WAYLAND_DISPLAY is set in a session that does not say it is X11. Never a guess: a session that
// names nothing is `other` without a name.
#include <optional>
#include <string>

#include "PlatformKit/foundation/Environment.h"

namespace pellory::platform {

enum class DesktopKind { gnome, kde, xfce, sway, openbox, other };

struct RunningDesktop {
    // gnome only where GNOME Shell runs: GNOME Flashback, Budgie and Unity name GNOME too but run
    // window managers of their own.
    DesktopKind kind = DesktopKind::other;
    // As a user would say it ("GNOME", "KDE Plasma", "Xfce", "sway", "Openbox", or the session's
    // own name for another desktop); empty when the session names none.
    std::string name;
    bool wayland = false;

    friend bool operator==(const RunningDesktop&, const RunningDesktop&) = default;
};

RunningDesktop runningDesktop(const SessionEnvironment& environment);

// This session's, read from the process's environment each time, or the one a test installed.
RunningDesktop runningDesktop();
// Nothing: the environment's again.
void installRunningDesktop(std::optional<RunningDesktop> desktop);
std::optional<RunningDesktop> installedRunningDesktop();

}  // namespace pellory::platform
