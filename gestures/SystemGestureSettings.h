#pragma once
// Which of the system's own trackpad gestures are switched on, read afresh from the trackpad's
// and the Dock's preference domains (other programs' domains, only read).
namespace pellory {

struct SystemGestureSettings {
    bool threeFingerVertical = false;
    bool fourFingerVertical = true;
    bool threeFingerHorizontal = false;
    bool fourFingerHorizontal = true;
    bool fiveFingerPinch = true;
    bool fourFingerSpread = true;
    bool missionControl = true;
    bool appExpose = true;

    // A missing domain or key counts as the system's default.
    static SystemGestureSettings current();

    friend bool operator==(const SystemGestureSettings&, const SystemGestureSettings&) = default;
};

}  // namespace pellory
