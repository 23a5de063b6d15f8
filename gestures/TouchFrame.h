#pragma once
// One frame of one trackpad: every contact record in record order, touching or not, and the
// few values the recogniser and the touch inspector derive from the touching ones. The derived
// values are computed on each read, so frames nobody inspects cost nothing more.
#include <cmath>
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "gestures/Touch.h"

namespace pellory {

// A position on the pad, in the pad's normalised units.
struct PadPoint {
    double x = 0;
    double y = 0;
    friend bool operator==(const PadPoint&, const PadPoint&) = default;
};

struct TouchFrame {
    std::vector<Touch> touches;
    double timestamp = 0;  // seconds, the device's time of the frame

    // The touching contacts, in order.
    std::vector<Touch> active() const {
        std::vector<Touch> touching;
        for (const auto& touch : touches)
            if (touch.isTouching) touching.push_back(touch);
        return touching;
    }

    std::size_t activeCount() const {
        std::size_t count = 0;
        for (const auto& touch : touches) count += touch.isTouching ? 1 : 0;
        return count;
    }

    // The mean position of the touching contacts; nothing when none touches.
    std::optional<PadPoint> centroid() const {
        double sumX = 0, sumY = 0;
        std::size_t count = 0;
        for (const auto& touch : touches) {
            if (!touch.isTouching) continue;
            sumX += touch.x;
            sumY += touch.y;
            ++count;
        }
        if (count == 0) return std::nullopt;
        return PadPoint{sumX / static_cast<double>(count), sumY / static_cast<double>(count)};
    }

    // The mean distance of the touching contacts from their centroid; nothing with fewer than
    // two touching.
    std::optional<double> spread() const {
        const auto centre = centroid();
        if (!centre) return std::nullopt;
        double sum = 0;
        std::size_t count = 0;
        for (const auto& touch : touches) {
            if (!touch.isTouching) continue;
            sum += std::hypot(touch.x - centre->x, touch.y - centre->y);
            ++count;
        }
        if (count < 2) return std::nullopt;
        return sum / static_cast<double>(count);
    }

    friend bool operator==(const TouchFrame&, const TouchFrame&) = default;
};

}  // namespace pellory

template <>
struct std::hash<pellory::TouchFrame> {
    std::size_t operator()(const pellory::TouchFrame& frame) const noexcept {
        std::size_t seed = 0;
        for (const auto& touch : frame.touches) pellory::hashCombine(seed, std::hash<pellory::Touch>{}(touch));
        pellory::hashCombine(seed, std::hash<double>{}(frame.timestamp));
        return seed;
    }
};
