#pragma once
// Which drop zone, if any, a pointer position is in, relative to a screen's visible frame.
// Everything in screen space.
#include <optional>

#include "ActionKit/SnapZone.h"
#include "CoreKit/foundation/Geometry.h"

namespace pellory::SnapZoneDetector {

struct Configuration {
    double edgeThreshold = 8;   // how close to an edge of the visible frame the pointer must be
    double cornerLength = 130;  // how far from a corner, along an edge, the corner zones reach

    friend bool operator==(const Configuration&, const Configuration&) = default;
};

std::optional<SnapZone> zone(Point point, const Rect& visibleFrame, const Configuration& configuration);
// The frame the zone's window command gives in the visible frame.
std::optional<Rect> frame(SnapZone zone, const Rect& visibleFrame);

}  // namespace pellory::SnapZoneDetector
