#pragma once
// Which trackpad gestures the desktop keeps for itself, read afresh from the session at each
// call. Only what the desktop is known to claim is reported; on a desktop whose claims cannot
// be read every field is off, so nothing is flagged as a clash on a guess.
#include <optional>
#include <string>

#include "PlatformKit/multitouch/DesktopGestureClaims.h"

namespace pellory {

struct SystemGestureSettings {
    bool threeFingerVertical = false;
    bool fourFingerVertical = false;
    bool threeFingerHorizontal = false;
    bool fourFingerHorizontal = false;
    bool fiveFingerPinch = false;
    bool fourFingerSpread = false;
    // The vertical swipes' two directions: up into the desktop's overview, down out of it.
    bool missionControl = false;
    bool appExpose = false;
    // Whose names the conflicts use: KWin's for "KDE", GNOME Shell's otherwise.
    std::string desktop;

    static SystemGestureSettings current();
    // What the given claims take; nothing known gives every field off.
    static SystemGestureSettings from(const std::optional<platform::DesktopGestureClaims>& claims);

    friend bool operator==(const SystemGestureSettings&, const SystemGestureSettings&) = default;
};

}  // namespace pellory
