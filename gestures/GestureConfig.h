#pragma once
// The recogniser's thresholds. Distances are in the pad's normalised units (the pad is 1 wide
// and 1 high), times in seconds, angles in radians.
#include <cstdint>
#include <numbers>

namespace pellory {

struct GestureConfig {
    double settleDelay = 0.045;          // a finger count must hold this long before tracking starts
    std::int64_t countWobbleFrames = 1;  // frames with another count that are tolerated
    double settleTimeout = 0.2;          // from the first touch, settling ends anyway
    double staleFrameGap = 1.0;          // a longer pause between frames starts over
    double minSwipeDistance = 0.08;
    double minSwipeVelocity = 0.3;  // pad units per second
    double directionTolerance = std::numbers::pi / 6;
    double tapMaxDuration = 0.25;
    double tapMaxMovement = 0.025;
    double minPinchDelta = 0.055;
    double minRotationDelta = std::numbers::pi / 8;
    double minRotationRadius = 0.03;  // fingers nearer the centroid take no part in rotation
    std::int64_t minimumFingers = 3;

    friend bool operator==(const GestureConfig&, const GestureConfig&) = default;
};

}  // namespace pellory
