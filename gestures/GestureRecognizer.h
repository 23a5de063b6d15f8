#pragma once
// Turns the stream of trackpad frames into recognised gestures: multi-finger swipes, taps,
// pinches and rotations, at most one per contact sequence. Fingers come down, their count
// settles, and from then on the centroid's travel, the spread and the fingers' angles around
// the centroid are compared with the moment the count settled. A plain value: its owner feeds
// it every frame in order, from one thread at a time.
#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "CoreKit/bindings/GestureSpec.h"
#include "gestures/DeclineReason.h"
#include "gestures/GestureConfig.h"
#include "gestures/TouchFrame.h"

namespace pellory {

class GestureRecognizer {
public:
    explicit GestureRecognizer(GestureConfig config = {}) : config_(config) {}

    // A change applies from the next frame.
    const GestureConfig& config() const { return config_; }
    void setConfig(const GestureConfig& config) { config_ = config; }

    // Why the current or latest sequence was not recognised.
    const std::optional<DeclineReason>& lastDecline() const { return lastDecline_; }

    // Forgets the sequence in progress and the previous frame's time; keeps lastDecline.
    void reset();
    // Feeds one frame; gives the gesture it completes, if any.
    std::optional<GestureSpec> process(const TouchFrame& frame);

    // The axis a movement runs along, when it lies within `tolerance` of one.
    static std::optional<GestureDirection> direction(double dx, double dy, double tolerance);
    // Brings an angle into [-pi, pi].
    static double normalizeAngle(double angle);

private:
    // What the recogniser keeps of a frame that anchors a finger count.
    struct Anchor {
        double timestamp;
        std::int64_t touching;
        PadPoint centroid;
    };
    struct Settling {
        Anchor anchor;
        std::int64_t count = 0;
        std::int64_t frames = 0;
        double firstTouch = 0;
        std::int64_t sustainedPeak = 0;
        std::optional<std::int64_t> pendingCount;
        std::int64_t pendingFrames = 0;
        std::optional<Anchor> pendingAnchor;
    };
    // Angles by touch identifier, sorted by identifier.
    using Angles = std::vector<std::pair<std::int32_t, double>>;
    struct Tracking {
        std::int64_t fingerCount = 0;
        double startTime = 0;
        double startX = 0;
        double startY = 0;
        std::optional<double> startSpread;
        Angles startAngles;
        double maxMovement = 0;
        double lastDX = 0;
        double lastDY = 0;
        double lastElapsed = 0;
        std::int64_t mismatchFrames = 0;
    };
    struct Idle {};
    struct Latched {};
    using State = std::variant<Settling, Tracking, Idle, Latched>;

    static Anchor anchorOf(const TouchFrame& frame, std::int64_t touching, PadPoint centroid);
    std::optional<GestureSpec> settle(Settling& settling, const TouchFrame& frame, std::int64_t touching,
                                      PadPoint centroid);
    std::optional<GestureSpec> track(Tracking& tracking, const TouchFrame& frame, std::int64_t touching,
                                     PadPoint centroid);
    std::optional<GestureSpec> detectPinch(const TouchFrame& frame, const Tracking& tracking) const;
    std::optional<GestureSpec> detectRotation(const TouchFrame& frame, const Tracking& tracking);
    // Angles around the centroid of every touching contact at least minRotationRadius from it.
    void angles(const TouchFrame& frame, Angles& into) const;

    GestureConfig config_;
    State state_ = Idle{};
    std::optional<double> lastFrameTime_;
    std::optional<DeclineReason> lastDecline_;
    // Reused from frame to frame so tracking allocates nothing per frame.
    Angles scratchAngles_;
};

}  // namespace pellory
