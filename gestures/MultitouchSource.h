#pragma once
// The frames of every trackpad the platform's multitouch service lists, as TouchFrames, handed
// to one handler on the service's thread. The service's callback carries no context, so which
// source receives the frames is process-wide: the one most recently started.
#include <memory>
#include <mutex>
#include <vector>

#include "PlatformKit/multitouch/Multitouch.h"
#include "gestures/TouchSource.h"

namespace pellory {

class MultitouchSource final : public TouchSource, public std::enable_shared_from_this<MultitouchSource> {
public:
    // Loads nothing and touches no device. Must be owned by a std::shared_ptr before start().
    MultitouchSource() = default;
    // A running source is not stopped here; its owner stops it (frames for a source that is
    // gone are dropped).
    ~MultitouchSource() override = default;
    MultitouchSource(const MultitouchSource&) = delete;
    MultitouchSource& operator=(const MultitouchSource&) = delete;

    // Registers on and starts every device listed now. Fails, changing nothing, when the
    // service cannot be opened or lists no usable device (then with the service's access
    // problem when it has one). From the first start on, the service's device changes reach
    // onDevicesChanged, whether the start succeeded or not.
    std::expected<void, MultitouchError> start() override;
    void stop() override;
    bool isRunning() const override;
    FrameHandler onFrame() const override;
    // Takes effect from the next frame, also while running.
    void setOnFrame(FrameHandler handler) override;
    void setOnDevicesChanged(DevicesHandler handler) override;

private:
    friend struct MultitouchSourceCallback;

    mutable std::mutex lock_;
    // Shared so that the callback copies it without allocating.
    std::shared_ptr<const FrameHandler> onFrame_;
    std::vector<std::shared_ptr<platform::MultitouchDevice>> devices_;
    bool running_ = false;
    // The service the devices came from, from start to stop.
    std::shared_ptr<platform::Multitouch> service_;
    std::shared_ptr<const DevicesHandler> onDevicesChanged_;
    // The service whose device changes are observed, and the observation.
    std::weak_ptr<platform::Multitouch> observed_;
    platform::ScopedConnection devicesObservation_;
};

}  // namespace pellory
