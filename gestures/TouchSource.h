#pragma once
// Where the gesture engine gets its trackpad frames from.
#include <expected>
#include <functional>

#include "gestures/MultitouchError.h"
#include "gestures/TouchFrame.h"

namespace pellory {

class TouchSource {
public:
    // May be called on any thread.
    using FrameHandler = std::function<void(const TouchFrame&)>;

    virtual ~TouchSource() = default;
    // Begins delivering frames to the frame handler; succeeds at once when already running.
    virtual std::expected<void, MultitouchError> start() = 0;
    // Stops delivering frames; safe in every state.
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
    virtual FrameHandler onFrame() const = 0;
    virtual void setOnFrame(FrameHandler handler) = 0;
    // Called on any thread when trackpads came, went or became readable, once the source has
    // tried to start; the owner starts it again to follow them. A source whose devices never
    // change never calls it.
    using DevicesHandler = std::function<void()>;
    virtual void setOnDevicesChanged(DevicesHandler) {}
};

}  // namespace pellory
