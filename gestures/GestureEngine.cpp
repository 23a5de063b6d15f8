#include "gestures/GestureEngine.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "CoreKit/input/EventTap.h"
#include "CoreKit/logs/Log.h"
#include "PlatformKit/dispatch/Qos.h"
#include "PlatformKit/log/Redaction.h"
#include "gestures/MultitouchSource.h"

namespace pellory {

namespace {

constexpr const char* noteCategory = "gesture";

// The diagnostic log is shared as plain text: a URL goes in without credentials or query.
std::string actionText(const ActionSpec& action) {
    if (const auto* open = std::get_if<ActionSpec::OpenURL>(&action.value))
        return "Open " + platform::redact::url(open->url.absoluteString());
    return action.displayString();
}

std::string mappingName(const Mapping& mapping) {
    return mapping.name.empty() ? actionText(mapping.action) : mapping.name;
}

template <class Handler>
std::shared_ptr<const Handler> share(Handler handler) {
    return handler ? std::make_shared<const Handler>(std::move(handler)) : nullptr;
}

}  // namespace

GestureEngine::GestureEngine(std::shared_ptr<TouchSource> source, DiagnosticLog& log)
    : source_(source ? std::move(source) : std::make_shared<MultitouchSource>()), log_(log) {}

GestureEngine::~GestureEngine() = default;

GestureConfig GestureEngine::config() const {
    std::lock_guard lock(lock_);
    return recognizer_.config();
}

void GestureEngine::setConfig(const GestureConfig& config) {
    std::lock_guard lock(lock_);
    recognizer_.setConfig(config);
}

GestureEngine::TriggerHandler GestureEngine::onTrigger() const {
    std::lock_guard lock(lock_);
    return onTrigger_ ? *onTrigger_ : TriggerHandler{};
}

void GestureEngine::setOnTrigger(TriggerHandler handler) {
    auto shared = share(std::move(handler));
    std::lock_guard lock(lock_);
    onTrigger_.swap(shared);
}

void GestureEngine::setTriggerQueue(TriggerQueue queue) {
    auto shared = share(std::move(queue));
    std::lock_guard lock(lock_);
    triggerQueue_.swap(shared);
}

void GestureEngine::waitForTriggers() { triggers_.waitUntilIdle(); }

GestureEngine::FrameHandler GestureEngine::onFrame() const {
    std::lock_guard lock(lock_);
    return onFrame_ ? *onFrame_ : FrameHandler{};
}

void GestureEngine::setOnFrame(FrameHandler handler) {
    auto shared = share(std::move(handler));
    std::lock_guard lock(lock_);
    onFrame_.swap(shared);
}

GestureEngine::RecognizeHandler GestureEngine::onRecognize() const {
    std::lock_guard lock(lock_);
    return onRecognize_ ? *onRecognize_ : RecognizeHandler{};
}

void GestureEngine::setOnRecognize(RecognizeHandler handler) {
    auto shared = share(std::move(handler));
    std::lock_guard lock(lock_);
    onRecognize_.swap(shared);
}

void GestureEngine::setSuspended(bool suspended) {
    bool changed = false;
    {
        std::lock_guard lock(lock_);
        changed = suspended_ != suspended;
        suspended_ = suspended;
    }
    if (changed)
        log_.note(noteCategory,
                  suspended ? "the gesture editor is open — still watching, not running" : "running gestures again");
}

bool GestureEngine::isSuspended() const {
    std::lock_guard lock(lock_);
    return suspended_;
}

void GestureEngine::setOnDevicesChanged(std::function<void()> handler) {
    source_->setOnDevicesChanged(std::move(handler));
}

std::expected<void, MultitouchError> GestureEngine::start() {
    if (source_->isRunning()) return {};
    const auto weak = weak_from_this();
    if (weak.expired()) throw std::logic_error("A GestureEngine must be owned by a std::shared_ptr to start.");
    source_->setOnFrame([weak](const TouchFrame& frame) {
        if (auto self = weak.lock()) self->handle(frame);
    });
    if (auto started = source_->start(); !started) return std::unexpected(started.error());
    startSuppressionTap();
    return {};
}

void GestureEngine::startSuppressionTap() {
    suppressionTap_ =
        std::make_unique<EventTap>("gesture-suppression", suppressionMask(), platform::TapOptions::defaultTap,
                                   [weak = weak_from_this()](platform::EventType, platform::Event&) {
                                       auto self = weak.lock();
                                       return !self || self->letsGestureEventPass();
                                   });
    suppressionTap_->setSwallowable({.eventTypes = suppressionMask()});
    // Made on the tap's thread; without it gestures still run.
    suppressionTap_->start([](EventTap::StartResult started) {
        if (!started)
            Log::gesture().notice("Gesture suppression unavailable ({public}); system gestures may also fire",
                                  started.error().description());
    });
}

bool GestureEngine::letsGestureEventPass() {
    const auto now = platform::clock()->uptime();
    std::lock_guard lock(lock_);
    if (suppressing_ && now - lastFrameArrival_ > platform::seconds(recognizer_.config().staleFrameGap))
        suppressing_ = false;  // the fingers left without a frame to say so
    return !suppressing_;
}

void GestureEngine::stop() {
    source_->stop();
    if (suppressionTap_) {
        if (suppressionTap_->isRunning()) suppressionTap_->stop();
        suppressionTap_.reset();
    }
    std::lock_guard lock(lock_);
    recognizer_.reset();
    suppressing_ = false;
}

bool GestureEngine::isRunning() const { return source_->isRunning(); }

std::expected<void, MultitouchError> GestureEngine::restart() {
    stop();
    return start();
}

void GestureEngine::update(const std::vector<Mapping>& mappings) {
    GestureTable table(mappings);
    const auto count = table.count();
    std::vector<std::string> shadowed;
    for (const auto& mapping : table.shadowed) shadowed.push_back(mappingName(mapping));
    {
        std::lock_guard lock(lock_);
        table_ = std::move(table);
    }
    Log::gesture().info("Watching {} gestures", count);

    std::string list;
    for (const auto& mapping : mappings) {
        if (!mapping.isEnabled || mapping.trigger.gesture() == nullptr) continue;
        if (!list.empty()) list += "; ";
        list += mapping.trigger.displayString() + " -> " + actionText(mapping.action);
    }
    log_.note(noteCategory, "watching " + std::to_string(count) + ": " + (list.empty() ? "none" : list));
    for (const auto& name : shadowed)
        Log::gesture().notice("Gesture mapping '{public}' is shadowed by an earlier one", name);
}

void GestureEngine::handle(const TouchFrame& frame) {
    const auto arrival = platform::clock()->uptime();
    std::shared_ptr<const FrameHandler> frameHandler;
    {
        std::lock_guard lock(lock_);
        frameHandler = onFrame_;
    }
    if (frameHandler) (*frameHandler)(frame);

    std::optional<std::string> endedNote;
    std::optional<std::string> note;
    std::optional<GestureSpec> recognized;
    std::optional<Mapping> matched;
    bool held = false;
    std::shared_ptr<const RecognizeHandler> recognizeHandler;
    std::shared_ptr<const TriggerHandler> triggerHandler;
    std::shared_ptr<const TriggerQueue> triggerQueue;
    {
        std::lock_guard lock(lock_);
        const double t = frame.timestamp;
        if (lastFrameTime_ && (t < *lastFrameTime_ || t - *lastFrameTime_ > recognizer_.config().staleFrameGap)) {
            // The previous sequence ended without a frame to say so; this one starts afresh.
            suppressing_ = false;
            endedNote = endSession();
        }
        lastFrameTime_ = t;
        lastFrameArrival_ = arrival;
        if (frame.activeCount() == 0) suppressing_ = false;
        recognized = recognizer_.process(frame);
        const Mapping* match = recognized ? table_.match(*recognized) : nullptr;
        if (match) {
            suppressing_ = true;
            matched = *match;
        }
        held = suspended_;
        note = track(frame, recognized, match, held);
        if (recognized) recognizeHandler = onRecognize_;
        if (matched && !held) {
            triggerHandler = onTrigger_;
            triggerQueue = triggerQueue_;
        }
    }

    if (endedNote) log_.note(noteCategory, *endedNote);
    if (note) log_.note(noteCategory, *note);
    if (recognized && recognizeHandler) (*recognizeHandler)(*recognized);
    if (matched && !held) {
        Log::gesture().info("Gesture fired '{public}'", mappingName(*matched));
        auto block = [handler = std::move(triggerHandler), mapping = std::move(*matched)] {
            if (handler) (*handler)(mapping);
        };
        if (triggerQueue && *triggerQueue)
            (*triggerQueue)(std::move(block));
        else
            triggers_.async(std::move(block));
    }
}

std::optional<std::string> GestureEngine::track(const TouchFrame& frame, const std::optional<GestureSpec>& recognized,
                                                const Mapping* match, bool held) {
    const auto record = [&](Session& session) {
        if (recognized) session.recognized = recognized;
        if (match) {
            session.matched = *match;
            session.matchedButNotRun = held;
        }
    };

    const auto touching = static_cast<std::int64_t>(frame.activeCount());
    if (touching == 0) {
        if (!session_) return std::nullopt;
        record(*session_);  // a tap is recognised on the lift
        return endSession();
    }

    const double t = frame.timestamp;
    if (!session_) session_ = Session{t, t};
    auto& session = *session_;
    session.last = t;
    session.peak = std::max(session.peak, touching);
    if (!session.counts.empty() && session.counts.back().first == touching)
        session.counts.back().second += 1;
    else if (session.counts.size() < maximumCounts)
        session.counts.emplace_back(touching, 1);

    if (const auto centre = frame.centroid();
        centre && (session.origin || touching >= recognizer_.config().minimumFingers)) {
        if (!session.origin) session.origin = *centre;
        const double ex = centre->x - session.origin->x;
        const double ey = centre->y - session.origin->y;
        if (std::abs(ex) > std::abs(session.dx)) session.dx = ex;
        if (std::abs(ey) > std::abs(session.dy)) session.dy = ey;
    }
    record(session);
    return std::nullopt;
}

std::optional<std::string> GestureEngine::endSession() {
    if (!session_) return std::nullopt;
    const Session session = std::move(*session_);
    session_.reset();
    std::int64_t sustainedPeak = 0;
    for (const auto& [count, frames] : session.counts)
        if (frames >= 2) sustainedPeak = std::max(sustainedPeak, count);
    // Scrolling and resting fingers leave no note.
    if (sustainedPeak < recognizer_.config().minimumFingers && !session.matched) return std::nullopt;
    return summary(session, sustainedPeak);
}

std::string GestureEngine::summary(const Session& session, std::int64_t sustainedPeak) const {
    std::string counts;
    for (const auto& [count, frames] : session.counts) {
        if (!counts.empty()) counts += ",";
        counts += fmt::format("{}x{}", count, frames);
    }
    const double distance = std::hypot(session.dx, session.dy);
    const double duration = session.last - session.start;
    const double velocity = duration > 0 ? distance / duration : 0;

    std::string outcome;
    if (!session.recognized) {
        outcome = "nothing recognised - " + missReason(session, sustainedPeak, distance, velocity);
    } else if (!session.matched) {
        outcome = session.recognized->displayString() + " -> no mapping bound";
    } else if (session.matchedButNotRun) {
        outcome = session.recognized->displayString() + " -> matched '" + mappingName(*session.matched) + "' (" +
                  actionText(session.matched->action) + "), not run — the gesture editor is open";
    } else {
        outcome = session.recognized->displayString() + " -> ran '" + mappingName(*session.matched) + "' (" +
                  actionText(session.matched->action) + ")";
    }
    return fmt::format("session counts={} peak={} dx={:+.3f} dy={:+.3f} dist={:.3f} dur={:.3f}s vel={:.2f} -> {}",
                       counts, session.peak, session.dx, session.dy, distance, duration, velocity, outcome);
}

std::string GestureEngine::missReason(const Session& session, std::int64_t sustainedPeak, double distance,
                                      double velocity) const {
    if (const auto& decline = recognizer_.lastDecline()) return decline->summary();
    const auto& config = recognizer_.config();
    std::int64_t lastSustained = 0;
    for (const auto& [count, frames] : session.counts)
        if (frames >= 2) lastSustained = count;
    if (config.minimumFingers < sustainedPeak && lastSustained < sustainedPeak)
        return fmt::format(
            "hand held {} fingers, then dropped to {} — "
            "fingers lifting are the end of a gesture, not the start of one",
            sustainedPeak, lastSustained);
    if (session.counts.size() >= 2) {
        std::string changes;
        for (const auto& [count, frames] : session.counts) {
            if (!changes.empty()) changes += "->";
            changes += std::to_string(count);
        }
        return "finger count changed " + changes + " mid-gesture, which cancels";
    }
    if (session.peak >= config.minimumFingers) {
        if (distance < config.minSwipeDistance)
            return fmt::format("moved {:.3f}, needs {:.3f}", distance, config.minSwipeDistance);
        if (velocity < config.minSwipeVelocity)
            return fmt::format("velocity {:.2f}, needs {:.2f}", velocity, config.minSwipeVelocity);
        return fmt::format("direction off-axis (angle {:.2f} rad, tolerance {:.2f})",
                           std::abs(std::atan2(session.dy, session.dx)), config.directionTolerance);
    }
    return fmt::format("only {} finger(s), {} needed", session.peak, config.minimumFingers);
}

}  // namespace pellory
