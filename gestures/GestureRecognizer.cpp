#include "gestures/GestureRecognizer.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace pellory {

namespace {

constexpr double pi = std::numbers::pi;

// Sorts by identifier, keeping contacts with the same identifier in frame order, then keeps
// the last of each identifier. Frames hold a handful of contacts, so insertion sort it is.
void sortKeepingLast(std::vector<std::pair<std::int32_t, double>>& angles) {
    if (angles.size() > 32) {
        std::stable_sort(angles.begin(), angles.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    } else {
        for (std::size_t i = 1; i < angles.size(); ++i) {
            auto entry = angles[i];
            std::size_t j = i;
            for (; j > 0 && angles[j - 1].first > entry.first; --j) angles[j] = angles[j - 1];
            angles[j] = entry;
        }
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < angles.size(); ++i) {
        if (kept > 0 && angles[kept - 1].first == angles[i].first)
            angles[kept - 1] = angles[i];
        else
            angles[kept++] = angles[i];
    }
    angles.resize(kept);
}

}  // namespace

void GestureRecognizer::reset() {
    state_ = Idle{};
    lastFrameTime_.reset();
}

GestureRecognizer::Anchor GestureRecognizer::anchorOf(const TouchFrame& frame, std::int64_t touching,
                                                      PadPoint centroid) {
    return Anchor{frame.timestamp, touching, centroid};
}

std::optional<GestureSpec> GestureRecognizer::process(const TouchFrame& frame) {
    const double t = frame.timestamp;
    if (lastFrameTime_ && (t < *lastFrameTime_ || t - *lastFrameTime_ > config_.staleFrameGap)) state_ = Idle{};
    lastFrameTime_ = t;

    std::int64_t touching = 0;
    double sumX = 0, sumY = 0;
    for (const auto& touch : frame.touches) {
        if (!touch.isTouching) continue;
        ++touching;
        sumX += touch.x;
        sumY += touch.y;
    }

    if (touching == 0) {
        std::optional<GestureSpec> tap;
        if (const auto* tracking = std::get_if<Tracking>(&state_); tracking &&
                                                                   t - tracking->startTime <= config_.tapMaxDuration &&
                                                                   tracking->maxMovement <= config_.tapMaxMovement)
            tap = GestureSpec{tracking->fingerCount, GestureKind::tap, std::nullopt};
        state_ = Idle{};
        return tap;
    }

    const PadPoint centroid{sumX / static_cast<double>(touching), sumY / static_cast<double>(touching)};
    if (std::holds_alternative<Idle>(state_)) {
        lastDecline_.reset();
        state_ = Settling{anchorOf(frame, touching, centroid), touching, 1, t, 0, std::nullopt, 0, std::nullopt};
        return std::nullopt;
    }
    if (auto* settling = std::get_if<Settling>(&state_)) return settle(*settling, frame, touching, centroid);
    if (auto* tracking = std::get_if<Tracking>(&state_)) return track(*tracking, frame, touching, centroid);
    return std::nullopt;  // latched until every finger lifts
}

// Every assignment to state_ below ends the use of the reference passed in.
std::optional<GestureSpec> GestureRecognizer::settle(Settling& settling, const TouchFrame& frame, std::int64_t touching,
                                                     PadPoint centroid) {
    const double t = frame.timestamp;
    if (touching == settling.count) {
        settling.pendingCount.reset();
        settling.pendingFrames = 0;
        settling.pendingAnchor.reset();
        settling.frames += 1;
        if (touching < config_.minimumFingers) {
            if (t - settling.firstTouch >= config_.settleTimeout) {
                lastDecline_ = DeclineReason::settledAsScroll(touching);
                state_ = Latched{};
            }
            return std::nullopt;
        }
        const bool settled =
            t - settling.anchor.timestamp >= config_.settleDelay || t - settling.firstTouch >= config_.settleTimeout;
        if (!settled) return std::nullopt;
        if (touching < settling.sustainedPeak) {  // fingers leaving the pad end a gesture
            state_ = Latched{};
            return std::nullopt;
        }
        Tracking tracking;
        tracking.fingerCount = settling.anchor.touching;
        tracking.startTime = settling.anchor.timestamp;
        tracking.startX = settling.anchor.centroid.x;
        tracking.startY = settling.anchor.centroid.y;
        tracking.startSpread = frame.spread();
        angles(frame, tracking.startAngles);
        tracking.lastDX = centroid.x - tracking.startX;
        tracking.lastDY = centroid.y - tracking.startY;
        tracking.lastElapsed = t - settling.anchor.timestamp;
        state_ = std::move(tracking);
        return std::nullopt;
    }

    if (settling.pendingCount == touching) {
        settling.pendingFrames += 1;
    } else {
        settling.pendingCount = touching;
        settling.pendingFrames = 1;
        settling.pendingAnchor = anchorOf(frame, touching, centroid);
    }
    if (settling.pendingFrames <= config_.countWobbleFrames) return std::nullopt;
    if (settling.frames > 1) settling.sustainedPeak = std::max(settling.count, settling.sustainedPeak);
    settling.anchor = settling.pendingAnchor ? *settling.pendingAnchor : anchorOf(frame, touching, centroid);
    settling.count = touching;
    settling.frames = settling.pendingFrames;
    settling.pendingCount.reset();
    settling.pendingFrames = 0;
    settling.pendingAnchor.reset();
    return std::nullopt;
}

std::optional<GestureSpec> GestureRecognizer::track(Tracking& tracking, const TouchFrame& frame, std::int64_t touching,
                                                    PadPoint centroid) {
    const std::int64_t fingers = tracking.fingerCount;
    if (touching != fingers) {
        tracking.mismatchFrames += 1;
        if (tracking.mismatchFrames <= config_.countWobbleFrames) return std::nullopt;
        const double dx = tracking.lastDX, dy = tracking.lastDY, elapsed = tracking.lastElapsed;
        state_ = Latched{};
        const double d = std::hypot(dx, dy);
        if (d >= config_.minSwipeDistance && elapsed > 0 && d / elapsed >= config_.minSwipeVelocity) {
            if (auto way = direction(dx, dy, config_.directionTolerance)) {
                lastDecline_.reset();
                return GestureSpec{fingers, GestureKind::swipe, way};
            }
        }
        lastDecline_ = DeclineReason::countChanged(fingers, touching);
        return std::nullopt;
    }

    tracking.mismatchFrames = 0;
    const double dx = centroid.x - tracking.startX;
    const double dy = centroid.y - tracking.startY;
    const double d = std::hypot(dx, dy);
    const double elapsed = frame.timestamp - tracking.startTime;
    if (d > tracking.maxMovement) tracking.maxMovement = d;
    tracking.lastDX = dx;
    tracking.lastDY = dy;
    tracking.lastElapsed = elapsed;

    if (d < config_.minSwipeDistance) {
        if (d > 0) lastDecline_ = DeclineReason::tooShort(d);
    } else if (elapsed > 0) {
        const double velocity = d / elapsed;
        if (velocity < config_.minSwipeVelocity) {
            lastDecline_ = DeclineReason::tooSlow(velocity);
        } else if (auto way = direction(dx, dy, config_.directionTolerance)) {
            lastDecline_.reset();
            state_ = Latched{};
            return GestureSpec{fingers, GestureKind::swipe, way};
        } else {
            const double a = std::abs(std::atan2(std::abs(dy), std::abs(dx))) * 180 / pi;
            lastDecline_ = DeclineReason::tooDiagonal(std::min(a, 90 - a));
        }
    }

    if (auto pinch = detectPinch(frame, tracking)) {
        state_ = Latched{};
        return pinch;
    }
    if (auto rotation = detectRotation(frame, tracking)) {
        state_ = Latched{};
        return rotation;
    }
    return std::nullopt;
}

std::optional<GestureSpec> GestureRecognizer::detectPinch(const TouchFrame& frame, const Tracking& tracking) const {
    if (!tracking.startSpread) return std::nullopt;
    const auto spread = frame.spread();
    if (!spread) return std::nullopt;
    const double delta = *spread - *tracking.startSpread;
    if (!(std::abs(delta) >= config_.minPinchDelta)) return std::nullopt;
    return GestureSpec{tracking.fingerCount, GestureKind::pinch,
                       delta > 0 ? GestureDirection::expand : GestureDirection::contract};
}

std::optional<GestureSpec> GestureRecognizer::detectRotation(const TouchFrame& frame, const Tracking& tracking) {
    angles(frame, scratchAngles_);
    const auto& now = scratchAngles_;
    const auto& start = tracking.startAngles;
    double sum = 0, lowest = 0, highest = 0;
    std::size_t count = 0;
    for (std::size_t i = 0, j = 0; i < start.size() && j < now.size();) {
        if (start[i].first < now[j].first) {
            ++i;
        } else if (now[j].first < start[i].first) {
            ++j;
        } else {
            const double delta = normalizeAngle(now[j].second - start[i].second);
            lowest = count == 0 ? delta : std::min(lowest, delta);
            highest = count == 0 ? delta : std::max(highest, delta);
            sum += delta;
            ++count;
            ++i;
            ++j;
        }
    }
    if (count < 2) return std::nullopt;
    const double mean = sum / static_cast<double>(count);
    if (!(std::abs(mean) >= config_.minRotationDelta)) return std::nullopt;
    // Every finger turns the same way; one resting (no change) counts as neither way, in both
    // directions alike.
    if (mean > 0 && lowest < 0) return std::nullopt;
    if (mean < 0 && highest > 0) return std::nullopt;
    return GestureSpec{tracking.fingerCount, GestureKind::rotate,
                       mean > 0 ? GestureDirection::expand : GestureDirection::contract};
}

void GestureRecognizer::angles(const TouchFrame& frame, Angles& into) const {
    into.clear();
    const auto centre = frame.centroid();
    if (!centre) return;
    for (const auto& touch : frame.touches) {
        if (!touch.isTouching) continue;
        const double ox = touch.x - centre->x, oy = touch.y - centre->y;
        if (std::hypot(ox, oy) >= config_.minRotationRadius) into.emplace_back(touch.id, std::atan2(oy, ox));
    }
    sortKeepingLast(into);
}

std::optional<GestureDirection> GestureRecognizer::direction(double dx, double dy, double tolerance) {
    const double a = std::atan2(dy, dx);
    if (std::abs(a) <= tolerance) return GestureDirection::right;
    if (std::abs(a - pi / 2) <= tolerance) return GestureDirection::up;
    if (std::abs(a + pi / 2) <= tolerance) return GestureDirection::down;
    if (pi - tolerance <= std::abs(a)) return GestureDirection::left;
    return std::nullopt;
}

double GestureRecognizer::normalizeAngle(double angle) {
    if (!std::isfinite(angle)) return angle;
    if (std::abs(angle) > 8 * pi) angle = std::remainder(angle, 2 * pi);
    while (angle > pi) angle -= 2 * pi;
    while (angle < -pi) angle += 2 * pi;
    return angle;
}

}  // namespace pellory
