#pragma once
// Fires mouse-gesture bindings: while the right button is held the pointer's path is recorded;
// at the release its strokes are matched against the bindings. While running, every right
// press without a modifier is swallowed; a press that fires nothing is replayed at release as a
// plain right click, marked as our own so that no tap of ours takes it again.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "CoreKit/bindings/GestureDirection.h"
#include "CoreKit/bindings/Mapping.h"
#include "MouseGestureKit/StrokeRecogniser.h"
#include "PlatformKit/events/Event.h"

namespace pellory {

class EventTap;

class MouseGestureEngine : public std::enable_shared_from_this<MouseGestureEngine> {
    struct Token {};

public:
    static constexpr const char* tapLabel = "mouse-gestures";
    // Right mouse down, up and dragged.
    static constexpr std::uint64_t eventMask = platform::maskBit(platform::EventTypes::rightMouseDown) |
                                               platform::maskBit(platform::EventTypes::rightMouseUp) |
                                               platform::maskBit(platform::EventTypes::rightMouseDragged);

    // The tap's handler holds the engine weakly, so it always lives in a shared_ptr.
    static std::shared_ptr<MouseGestureEngine> create();
    explicit MouseGestureEngine(Token);
    ~MouseGestureEngine();
    MouseGestureEngine(const MouseGestureEngine&) = delete;
    MouseGestureEngine& operator=(const MouseGestureEngine&) = delete;

    // Set by the owner before use. onGesture runs on the main queue with the fired binding;
    // onNote gets short texts for the diagnostic log on the thread where things happened (the
    // tap's thread for gestures and replays, the caller's otherwise).
    std::function<void(const Mapping&)> onGesture;
    std::function<void(const std::string&)> onNote;

    // The following are called on the main thread.

    // Keeps the enabled mouse-gesture bindings, in order; runs while any are kept and the
    // master switch is on, else stops.
    void update(std::vector<Mapping> mappings);
    void setMasterEnabled(bool enabled);
    void setFrontmostApp(std::optional<std::string> bundleID);
    std::optional<std::string> frontmostApp() const;
    // A suspended engine keeps its tap but lets new presses through (the editor's drawing pad
    // needs them); a press already held is still completed.
    void setSuspended(bool suspended);
    // A press being held is given back to the applications as a marked right-down, so the
    // release that follows is not an orphan.
    void stop();

    bool isRunning() const;
    bool isSuspended() const;
    bool isHoldingPress() const;

    // The binding `strokes` fires: among the enabled bindings with exactly these strokes whose
    // scope admits the frontmost app, the first scoped to that app, else the first. Points
    // into `mappings`; null when none.
    static const Mapping* match(const std::vector<GestureDirection>& strokes, const std::vector<Mapping>& mappings,
                                const std::optional<std::string>& frontmost);

private:
    // Starts the tap and returns at once; its answer is noted.
    void start();
    std::unique_ptr<EventTap> makeTap();
    // On the tap's thread: true lets the event pass, false swallows it.
    bool handle(platform::EventType type, platform::Event& event);
    bool release();
    // Posts a marked right-down and right-up at `at`; false when nothing could be posted.
    bool replayClick(platform::Point at);
    // Replays the click, swallowing the release, or notes why it passes; the handler's answer.
    bool replayOrPass(platform::Point at);
    void note(const std::string& text) const;

    const StrokeRecogniser recogniser_;
    mutable std::mutex mutex_;
    std::unique_ptr<EventTap> tap_;
    std::vector<Mapping> mappings_;
    std::optional<std::string> frontmostBundleID_;
    std::vector<platform::Point> path_;
    bool isTracking_ = false;
    platform::Point pressLocation_;
    bool suspended_ = false;
    bool pressHeldElsewhere_ = false;  // another program holds the bare right button
    bool masterEnabled_ = true;
    // Set by stop() for a held press until the tap is gone: its down is then posted, unless the
    // release slipped through the handler first and was answered with a replayed click.
    std::optional<platform::Point> pressHandedBack_;
};

}  // namespace pellory
