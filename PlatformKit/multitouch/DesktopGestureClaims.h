#pragma once
// The touchpad swipes the running desktop keeps for itself, as far as they can be known from the
// session it announces. Only desktops whose claims are fixed and known are named; on any other
// the answer is "nothing known", never a guess.
#include <optional>
#include <string>

#include "PlatformKit/foundation/Environment.h"

namespace pellory::platform {

struct DesktopGestureClaims {
    std::string desktop;  // as the session names it, e.g. "GNOME"
    bool threeFingerVertical = false;
    bool threeFingerHorizontal = false;
    bool fourFingerVertical = false;
    bool fourFingerHorizontal = false;

    friend bool operator==(const DesktopGestureClaims&, const DesktopGestureClaims&) = default;
};

// From XDG_CURRENT_DESKTOP and XDG_SESSION_TYPE (WAYLAND_DISPLAY when the type is not set).
// GNOME Shell on Wayland swipes between workspaces and into the overview with three fingers, and
// has no setting that turns this off. Its newer releases take four fingers too, but which do
// cannot be told from here, so four-finger swipes are left unclaimed. KWin on Wayland swipes
// between virtual desktops and into its overview with four fingers. Nothing for X11 sessions,
// where neither window manager reads the touchpad's gestures.
std::optional<DesktopGestureClaims> desktopGestureClaims(const SessionEnvironment& environment);
// The desktop entry of the running desktop's own touchpad settings, when the desktop is one whose
// settings program is known; whether it is installed is for the caller to check.
std::optional<std::string> touchpadSettingsEntry(const SessionEnvironment& environment);

// The process's own environment.
std::optional<std::string> sessionEnvironment(const std::string& name);

}  // namespace pellory::platform
