#include "PlatformKit/dispatch/RepeatingTimer.h"

#include <utility>

#include "PlatformKit/dispatch/DelayedTask.h"
#include "PlatformKit/dispatch/MainQueue.h"

namespace pellory::platform {

struct RepeatingTimer::State : std::enable_shared_from_this<State> {
    Duration interval;
    std::function<void()> handler;
    Uptime due{};
    std::shared_ptr<Cancellable> pending;
    bool cancelled = false;

    void scheduleNext() {
        const Uptime now = clock()->uptime();
        due = detail::saturatingAdd(due, interval);
        // Firings missed while the machine slept or the thread was busy are skipped, not caught up.
        if (due <= now) due = detail::saturatingAdd(now, interval);
        const Duration delay = due - now;
        pending = mainQueue().asyncAfter(delay, [weak = weak_from_this()] {
            auto self = weak.lock();
            if (!self || self->cancelled) return;
            self->scheduleNext();
            // A copy: the handler may cancel or destroy the timer that owns it.
            auto handler = self->handler;
            handler();
        });
    }
};

RepeatingTimer::RepeatingTimer(Duration interval, std::function<void()> handler) : state_(std::make_shared<State>()) {
    state_->interval = interval;
    state_->handler = std::move(handler);
    state_->due = clock()->uptime();
    state_->scheduleNext();
}

RepeatingTimer::~RepeatingTimer() { cancel(); }

void RepeatingTimer::cancel() {
    state_->cancelled = true;
    if (state_->pending) state_->pending->cancel();
    state_->handler = nullptr;
}

}  // namespace pellory::platform
