#pragma once
// Tasks run one at a time in FIFO order on the queue's worker thread, which is started when
// work arrives and leaves after `linger` without any.
#include <functional>
#include <memory>
#include <string>

#include "PlatformKit/dispatch/Clock.h"
#include "PlatformKit/dispatch/Qos.h"

namespace pellory::platform {

class SerialQueue {
public:
    SerialQueue(std::string label, Qos qos = Qos::defaultQos, Duration linger = std::chrono::seconds(30));
    // Runs the tasks already queued, then stops the worker.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void async(std::function<void()> task);
    // Runs `task` on the queue and waits for it. Calling it from the queue itself is a
    // programming error (it would deadlock) and aborts.
    void sync(const std::function<void()>& task);
    std::shared_ptr<Cancellable> asyncAfter(Duration delay, std::function<void()> task);

    const std::string& label() const;
    bool isCurrent() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace pellory::platform
