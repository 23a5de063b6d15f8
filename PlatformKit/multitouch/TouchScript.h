#pragma once
// Finger paths over time, sampled into the frames a multitouch device would send: tests and
// benchmarks script a hand on the pad and play it through SimMultitouch. Time stamps come from
// the script, never from a clock.
#include <cstdint>
#include <vector>

#include "PlatformKit/multitouch/ContactRecord.h"

namespace pellory::platform {

// Where a finger is at a moment of the script; positions are normalised to the pad, y up.
struct Waypoint {
    double time = 0;
    double x = 0;
    double y = 0;

    friend bool operator==(const Waypoint&, const Waypoint&) = default;
};

struct ContactFrame {
    double timestamp = 0;
    std::vector<ContactRecord> contacts;

    friend bool operator==(const ContactFrame&, const ContactFrame&) = default;
};

class TouchScript {
public:
    static constexpr double defaultFrameInterval = 0.01;
    static constexpr float defaultContactSize = 0.6f;

    explicit TouchScript(double frameInterval = defaultFrameInterval);

    // A finger on the pad from its first waypoint's time to its last, moving in a straight
    // line from each waypoint to the next.
    TouchScript& finger(std::int32_t identifier, std::vector<Waypoint> path);
    // `count` fingers side by side, `spacing` apart along x, whose centroid follows
    // `centroidPath`; identifiers are `firstIdentifier` onwards.
    TouchScript& hand(int count, const std::vector<Waypoint>& centroidPath, double spacing = 0.05,
                      std::int32_t firstIdentifier = 1);
    // Ends the script without the frame with no contacts that a device sends once every
    // finger has lifted.
    TouchScript& withoutLiftFrame();

    // One frame every interval from the first touch until the last finger lifts, fingers in
    // the order they were added, then (unless left out) one frame with no contacts an interval
    // after the last.
    std::vector<ContactFrame> frames() const;

private:
    struct Finger {
        std::int32_t identifier;
        std::vector<Waypoint> path;
    };
    double frameInterval_;
    bool liftFrame_ = true;
    std::vector<Finger> fingers_;
};

}  // namespace pellory::platform
