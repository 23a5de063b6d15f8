#pragma once
// Fires trackpad-gesture bindings: frames from a TouchSource go through the recogniser, a
// recognised gesture is looked up in the table, and a matched binding goes to onTrigger on the
// engine's trigger queue, or on the queue the owner named. While a bound gesture is in progress the
// "gesture-suppression" tap swallows the system's own gesture events, so the system does not act on the same movement.
// Every contact sequence with enough fingers ends in one diagnostic note.
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "CoreKit/bindings/GestureSpec.h"
#include "CoreKit/bindings/Mapping.h"
#include "CoreKit/logs/DiagnosticLog.h"
#include "PlatformKit/dispatch/Clock.h"
#include "PlatformKit/dispatch/WorkQueue.h"
#include "PlatformKit/events/Event.h"
#include "gestures/GestureConfig.h"
#include "gestures/GestureRecognizer.h"
#include "gestures/GestureTable.h"
#include "gestures/TouchSource.h"

namespace pellory {

class EventTap;

class GestureEngine : public std::enable_shared_from_this<GestureEngine> {
public:
    using TriggerHandler = std::function<void(const Mapping&)>;
    // Runs a block on a queue and returns at once.
    using TriggerQueue = std::function<void(std::function<void()>)>;
    using FrameHandler = std::function<void(const TouchFrame&)>;
    using RecognizeHandler = std::function<void(const GestureSpec&)>;

    // The system's gesture events: rotate, begin and end gesture, gesture, magnify, swipe and
    // smart magnify.
    static constexpr std::array<platform::EventType, 7> suppressedEventTypes{18, 19, 20, 29, 30, 31, 32};
    static constexpr std::uint64_t suppressionMask() {
        std::uint64_t mask = 0;
        for (auto type : suppressedEventTypes) mask |= platform::maskBit(type);
        return mask;
    }

    // With no source the engine reads the trackpads through a MultitouchSource. Nothing
    // starts. Must be owned by a std::shared_ptr before start(). `log` must outlive the engine.
    GestureEngine(std::shared_ptr<TouchSource> source, DiagnosticLog& log);
    // Stops nothing but the suppression tap; the owner stops the engine.
    ~GestureEngine();
    GestureEngine(const GestureEngine&) = delete;
    GestureEngine& operator=(const GestureEngine&) = delete;

    GestureConfig config() const;
    void setConfig(const GestureConfig& config);

    // Called on the engine's trigger queue with each matched binding, unless suspended: one
    // binding at a time, in the order the gestures were made.
    TriggerHandler onTrigger() const;
    void setOnTrigger(TriggerHandler handler);
    // Runs the trigger handler on `queue` instead (empty: the engine's queue again); an owner
    // that acts on the main queue names it here, so the binding gets there in one hop. A queue
    // that runs the block at once runs the handler on the engine's thread, which must then only
    // hand the binding on.
    void setTriggerQueue(TriggerQueue queue);
    // Blocks until the bindings handed to the engine's own queue so far have run (tests).
    void waitForTriggers();
    // Called on the source's thread with every frame; must be quick.
    FrameHandler onFrame() const;
    void setOnFrame(FrameHandler handler);
    // Called on the source's thread with every recognised gesture, bound or not.
    RecognizeHandler onRecognize() const;
    void setOnRecognize(RecognizeHandler handler);

    // Called on any thread when trackpads came, went or became readable (see TouchSource); the
    // owner restarts the engine to follow them.
    void setOnDevicesChanged(std::function<void()> handler);

    // A suspended engine keeps recognising, matching, suppressing and noting; it only
    // withholds onTrigger (the gesture editor is trying gestures out).
    void setSuspended(bool suspended);
    bool isSuspended() const;

    // Starts the source, then the suppression tap; without the tap the engine runs on and
    // the system's gestures may also act. The source's error is passed on unchanged.
    std::expected<void, MultitouchError> start();
    void stop();
    bool isRunning() const;
    std::expected<void, MultitouchError> restart();

    // Replaces the table with the enabled gesture bindings of the full list; any state.
    void update(const std::vector<Mapping>& mappings);

private:
    // What the engine has seen of the current contact sequence, for its note.
    struct Session {
        double start = 0;
        double last = 0;
        std::vector<std::pair<std::int64_t, std::int64_t>> counts;  // (count, frames), at most 12
        std::int64_t peak = 0;
        std::optional<PadPoint> origin;
        double dx = 0;
        double dy = 0;
        std::optional<GestureSpec> recognized;
        std::optional<Mapping> matched;
        bool matchedButNotRun = false;
    };
    static constexpr std::size_t maximumCounts = 12;

    void handle(const TouchFrame& frame);
    void startSuppressionTap();
    bool letsGestureEventPass();
    // Require lock_.
    std::optional<std::string> track(const TouchFrame& frame, const std::optional<GestureSpec>& recognized,
                                     const Mapping* match, bool held);
    std::optional<std::string> endSession();
    std::string summary(const Session& session, std::int64_t sustainedPeak) const;
    std::string missReason(const Session& session, std::int64_t sustainedPeak, double distance, double velocity) const;

    mutable std::mutex lock_;
    const std::shared_ptr<TouchSource> source_;
    GestureRecognizer recognizer_;
    GestureTable table_;
    std::unique_ptr<EventTap> suppressionTap_;  // the owner's thread only
    DiagnosticLog& log_;
    bool suppressing_ = false;
    bool suspended_ = false;
    std::optional<Session> session_;
    // The latest frame's time stamp, and when it arrived on the installed clock: a sequence
    // that ends without a frame to say so is over once the stale-frame gap has passed.
    std::optional<double> lastFrameTime_;
    platform::Uptime lastFrameArrival_{};
    // Shared so that the frame path copies them without allocating.
    std::shared_ptr<const TriggerHandler> onTrigger_;
    std::shared_ptr<const TriggerQueue> triggerQueue_;
    // Where fired bindings go unless the owner named a queue.
    platform::WorkQueue triggers_{"com.veskor.pellory.gestures.triggers", platform::Qos::userInitiated};
    std::shared_ptr<const FrameHandler> onFrame_;
    std::shared_ptr<const RecognizeHandler> onRecognize_;
};

}  // namespace pellory
