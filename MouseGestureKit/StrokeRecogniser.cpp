#include "MouseGestureKit/StrokeRecogniser.h"

#include <algorithm>
#include <cmath>

#include "CoreKit/bindings/MouseGestureSpec.h"

namespace pellory {

namespace {

constexpr double axisTolerance = 2;

double distance(double dx, double dy) { return std::sqrt(dx * dx + dy * dy); }

// The farthest any point gets from the first; stops early once `enough` is reached.
double travel(std::span<const platform::Point> points, double enough) {
    if (points.empty()) return 0;
    const auto first = points.front();
    double farthest = 0;
    for (const auto& point : points) {
        farthest = std::max(farthest, distance(point.x - first.x, point.y - first.y));
        if (farthest >= enough) break;
    }
    return farthest;
}

}  // namespace

std::optional<GestureDirection> StrokeRecogniser::direction(double dx, double dy, double tolerance) {
    const double ax = std::abs(dx);
    const double ay = std::abs(dy);
    if (ax > tolerance * ay) return dx > 0 ? GestureDirection::right : GestureDirection::left;
    if (ay > tolerance * ax) return dy > 0 ? GestureDirection::down : GestureDirection::up;
    return std::nullopt;
}

std::vector<GestureDirection> StrokeRecogniser::strokes(std::span<const platform::Point> points) const {
    std::vector<GestureDirection> result;
    if (points.size() < 2) return result;
    if (travel(points, config.minimumTravel) < config.minimumTravel) return result;

    // Short and diagonal samples leave the anchor where it is, so a slow turn is judged by its
    // displacement from the last classified point rather than from the previous sample.
    auto anchor = points.front();
    for (const auto& point : points.subspan(1)) {
        const double dx = point.x - anchor.x;
        const double dy = point.y - anchor.y;
        if (distance(dx, dy) < config.minimumSegment) continue;
        const auto stroke = direction(dx, dy, axisTolerance);
        if (!stroke) continue;
        if (result.empty() || result.back() != *stroke) {
            result.push_back(*stroke);
            if (result.size() > MouseGestureSpec::maximumStrokes) return {};
        }
        anchor = point;
    }
    return result;
}

}  // namespace pellory
