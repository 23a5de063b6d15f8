#pragma once
// A pointer path to at most three cardinal strokes. Stateless and thread-safe: the engine calls
// it on its tap thread, the editor's drawing pad on the main thread.
#include <optional>
#include <span>
#include <vector>

#include "CoreKit/bindings/GestureDirection.h"
#include "MouseGestureKit/StrokeConfig.h"
#include "PlatformKit/foundation/Geometry.h"

namespace pellory {

struct StrokeRecogniser {
    StrokeConfig config;

    StrokeRecogniser() = default;
    explicit StrokeRecogniser(StrokeConfig config) : config(config) {}

    // Points are in a y-down space (pointer event locations); a caller drawing in a y-up view
    // flips each point first. Empty when the path is no gesture: too short, or more than three
    // strokes. Never two equal neighbours.
    std::vector<GestureDirection> strokes(std::span<const platform::Point> points) const;

    // Horizontal when |dx| is more than tolerance times |dy|, else vertical when |dy| is more
    // than tolerance times |dx|, else none (a diagonal).
    static std::optional<GestureDirection> direction(double dx, double dy, double tolerance);

    friend bool operator==(const StrokeRecogniser&, const StrokeRecogniser&) = default;
};

}  // namespace pellory
