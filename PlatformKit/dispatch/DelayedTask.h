#pragma once
// The "run this on a queue after a delay" shared by every queue: a timer on the installed
// clock that, when due, hands the task to the queue.
#include <atomic>
#include <functional>
#include <memory>

#include "PlatformKit/dispatch/Clock.h"

namespace pellory::platform::detail {

// `base + delta`, held at the ends of the range instead of overflowing.
Uptime saturatingAdd(Uptime base, Duration delta);

class DelayedTask final : public Cancellable {
public:
    using Enqueue = std::function<void(std::function<void()>)>;

    // Schedules `task` `delay` from now on the installed clock; when due, passes it to
    // `enqueue`. Cancelling still stops it after it was enqueued, as long as it has not started.
    static std::shared_ptr<DelayedTask> schedule(Duration delay, std::function<void()> task, Enqueue enqueue);

    enum class Phase { pending, started, cancelled };

    DelayedTask(std::shared_ptr<std::atomic<Phase>> phase, std::shared_ptr<Cancellable> timer);
    void cancel() override;
    bool isCancelled() const override;

private:
    // Shared with the timer's callback; the callback holds no reference back to this object,
    // so nothing cycles when a clock goes away with the timer pending.
    std::shared_ptr<std::atomic<Phase>> phase_;
    std::shared_ptr<Cancellable> timer_;
};

}  // namespace pellory::platform::detail
