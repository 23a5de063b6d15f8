#include "gestures/SystemGestureSettings.h"

namespace pellory {

SystemGestureSettings SystemGestureSettings::current() {
    return from(platform::desktopGestureClaims(platform::sessionEnvironment));
}

SystemGestureSettings SystemGestureSettings::from(const std::optional<platform::DesktopGestureClaims>& claims) {
    if (!claims) return {};
    const bool vertical = claims->threeFingerVertical || claims->fourFingerVertical;
    return SystemGestureSettings{
        .threeFingerVertical = claims->threeFingerVertical,
        .fourFingerVertical = claims->fourFingerVertical,
        .threeFingerHorizontal = claims->threeFingerHorizontal,
        .fourFingerHorizontal = claims->fourFingerHorizontal,
        .missionControl = vertical,
        .appExpose = vertical,
        .desktop = claims->desktop,
    };
}

}  // namespace pellory
