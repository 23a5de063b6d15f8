#include "ActionKit/SnapZoneDetector.h"

#include "ActionKit/WindowLayout.h"

namespace pellory::SnapZoneDetector {

std::optional<SnapZone> zone(Point p, const Rect& v, const Configuration& configuration) {
    const double e = configuration.edgeThreshold;
    const double c = configuration.cornerLength;
    // The strips reach e beyond the visible frame too; the far edges stay outside.
    if (!(p.x >= v.minX() - e && p.x < v.maxX() + e && p.y >= v.minY() - e && p.y < v.maxY() + e)) return std::nullopt;

    const bool nearLeft = p.x <= v.minX() + e;
    const bool nearRight = p.x >= v.maxX() - e;
    const bool nearTop = p.y >= v.maxY() - e;
    const bool nearBottom = p.y <= v.minY() + e;
    const bool inLeftBand = p.x <= v.minX() + c;
    const bool inRightBand = p.x >= v.maxX() - c;
    const bool inTopBand = p.y >= v.maxY() - c;
    const bool inBottomBand = p.y <= v.minY() + c;

    if (nearLeft && (inTopBand || inBottomBand)) return inTopBand ? SnapZone::topLeft : SnapZone::bottomLeft;
    if (nearRight && (inTopBand || inBottomBand)) return inTopBand ? SnapZone::topRight : SnapZone::bottomRight;
    if (nearTop && (inLeftBand || inRightBand)) return inLeftBand ? SnapZone::topLeft : SnapZone::topRight;
    if (nearBottom && (inLeftBand || inRightBand)) return inLeftBand ? SnapZone::bottomLeft : SnapZone::bottomRight;
    if (nearLeft) return SnapZone::leftHalf;
    if (nearRight) return SnapZone::rightHalf;
    if (nearTop) return SnapZone::maximize;
    if (nearBottom) return SnapZone::bottomHalf;
    return std::nullopt;
}

std::optional<Rect> frame(SnapZone zone, const Rect& visibleFrame) {
    return WindowLayout::frame(windowCommand(zone), visibleFrame, Size{});
}

}  // namespace pellory::SnapZoneDetector
