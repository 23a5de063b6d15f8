#pragma once
// Frames for recogniser and engine tests: scripted finger paths taken through the contact-record
// format, and frames with exact positions where a test needs exact arithmetic.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "CoreKit/bindings/Mapping.h"
#include "PlatformKit/foundation/UUID.h"
#include "PlatformKit/multitouch/ContactRecord.h"
#include "PlatformKit/multitouch/TouchScript.h"
#include "gestures/ContactRecords.h"
#include "gestures/GestureRecognizer.h"
#include "gestures/TouchFrame.h"

namespace pellory::gesturetest {

using platform::TouchScript;
using platform::Waypoint;

// The frames a device would send for `script`, as the multitouch source decodes them.
inline std::vector<TouchFrame> touchFrames(const TouchScript& script) {
    std::vector<TouchFrame> frames;
    for (const auto& frame : script.frames()) {
        const auto bytes = platform::encodeContactRecords(frame.contacts);
        frames.push_back(
            {ContactRecords::decode(bytes, static_cast<std::int64_t>(frame.contacts.size())), frame.timestamp});
    }
    return frames;
}

struct Finger {
    std::int32_t id;
    double x;
    double y;
};

// A frame of touching fingers at exactly these positions.
inline TouchFrame frameAt(double timestamp, const std::vector<Finger>& fingers) {
    TouchFrame frame{{}, timestamp};
    for (const auto& finger : fingers) frame.touches.push_back(Touch{finger.id, finger.x, finger.y, 1.0, true});
    return frame;
}

struct Recognised {
    std::size_t frame;  // index of the frame that gave it
    GestureSpec gesture;
    friend bool operator==(const Recognised&, const Recognised&) = default;
};

// Every gesture the recogniser gives while it is fed `frames` in order.
inline std::vector<Recognised> feed(GestureRecognizer& recognizer, const std::vector<TouchFrame>& frames) {
    std::vector<Recognised> found;
    for (std::size_t i = 0; i < frames.size(); ++i)
        if (auto gesture = recognizer.process(frames[i])) found.push_back({i, *gesture});
    return found;
}

// A hand of `fingers` at rest from time 0 until the count has settled (0.05 s), then moving
// its centroid by (dx, dy) over `duration`, then lifting.
inline TouchScript swipe(int fingers, double dx, double dy, double duration = 0.1) {
    TouchScript script;
    script.hand(fingers, {{0, 0.5, 0.5}, {0.05, 0.5, 0.5}, {0.05 + duration, 0.5 + dx, 0.5 + dy}});
    return script;
}

inline GestureSpec spec(std::int64_t fingers, GestureKind kind, std::optional<GestureDirection> direction = {}) {
    return GestureSpec{fingers, kind, direction};
}

inline Mapping gestureMapping(GestureSpec gesture, std::string name = "", ActionSpec action = ActionSpec::toggleAwake(),
                              bool enabled = true) {
    return Mapping{platform::UUID::random(), std::move(name), Trigger(gesture),
                   std::move(action),        enabled,         std::nullopt};
}

}  // namespace pellory::gesturetest
