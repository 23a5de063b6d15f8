#include "PlatformKit/multitouch/TouchScript.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>

namespace pellory::platform {

namespace {

// Frame times are sums of intervals; a path that ends "at" a frame must still cover it.
constexpr double timeSlack = 1e-9;

std::optional<Waypoint> positionAt(const std::vector<Waypoint>& path, double time) {
    if (time < path.front().time - timeSlack || time > path.back().time + timeSlack) return std::nullopt;
    if (time <= path.front().time) return Waypoint{time, path.front().x, path.front().y};
    for (std::size_t i = 1; i < path.size(); ++i) {
        const auto& from = path[i - 1];
        const auto& to = path[i];
        if (time > to.time) continue;
        const double span = to.time - from.time;
        const double fraction = span > 0 ? (time - from.time) / span : 1.0;
        return Waypoint{time, from.x + (to.x - from.x) * fraction, from.y + (to.y - from.y) * fraction};
    }
    return Waypoint{time, path.back().x, path.back().y};
}

}  // namespace

TouchScript::TouchScript(double frameInterval) : frameInterval_(frameInterval) {
    if (!(frameInterval > 0)) throw std::invalid_argument("A touch script needs a positive frame interval.");
}

TouchScript& TouchScript::finger(std::int32_t identifier, std::vector<Waypoint> path) {
    if (path.empty()) throw std::invalid_argument("A finger's path needs at least one waypoint.");
    if (!std::is_sorted(path.begin(), path.end(), [](const Waypoint& a, const Waypoint& b) { return a.time < b.time; }))
        throw std::invalid_argument("A finger's waypoints must be in time order.");
    fingers_.push_back({identifier, std::move(path)});
    return *this;
}

TouchScript& TouchScript::hand(int count, const std::vector<Waypoint>& centroidPath, double spacing,
                               std::int32_t firstIdentifier) {
    for (int i = 0; i < count; ++i) {
        const double offset = (i - (count - 1) / 2.0) * spacing;
        std::vector<Waypoint> path;
        for (const auto& point : centroidPath) path.push_back({point.time, point.x + offset, point.y});
        finger(firstIdentifier + i, std::move(path));
    }
    return *this;
}

TouchScript& TouchScript::withoutLiftFrame() {
    liftFrame_ = false;
    return *this;
}

std::vector<ContactFrame> TouchScript::frames() const {
    std::vector<ContactFrame> frames;
    if (fingers_.empty()) return frames;
    double first = std::numeric_limits<double>::infinity();
    double last = -std::numeric_limits<double>::infinity();
    for (const auto& finger : fingers_) {
        first = std::min(first, finger.path.front().time);
        last = std::max(last, finger.path.back().time);
    }
    const auto steps = static_cast<std::int64_t>(std::floor((last - first) / frameInterval_ + timeSlack));
    for (std::int64_t step = 0; step <= steps; ++step) {
        const double time = first + static_cast<double>(step) * frameInterval_;
        ContactFrame frame{time, {}};
        for (const auto& finger : fingers_) {
            if (auto at = positionAt(finger.path, time))
                frame.contacts.push_back(ContactRecord{finger.identifier, ContactRecord::touchingState,
                                                       static_cast<float>(at->x), static_cast<float>(at->y),
                                                       defaultContactSize});
        }
        frames.push_back(std::move(frame));
    }
    if (liftFrame_) frames.push_back(ContactFrame{first + static_cast<double>(steps + 1) * frameInterval_, {}});
    return frames;
}

}  // namespace pellory::platform
