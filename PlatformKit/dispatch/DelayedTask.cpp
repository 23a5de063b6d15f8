#include "PlatformKit/dispatch/DelayedTask.h"

namespace pellory::platform::detail {

Uptime saturatingAdd(Uptime base, Duration delta) {
    Uptime::rep sum = 0;
    if (__builtin_add_overflow(base.count(), delta.count(), &sum))
        return delta.count() > 0 ? Uptime::max() : Uptime::min();
    return Uptime(sum);
}

std::shared_ptr<DelayedTask> DelayedTask::schedule(Duration delay, std::function<void()> task, Enqueue enqueue) {
    auto phase = std::make_shared<std::atomic<Phase>>(Phase::pending);
    auto clock = platform::clock();
    auto timer = clock->schedule(saturatingAdd(clock->uptime(), delay),
                                 [phase, task = std::move(task), enqueue = std::move(enqueue)]() mutable {
                                     if (*phase != Phase::pending) return;
                                     enqueue([phase, task = std::move(task)] {
                                         auto expected = Phase::pending;
                                         if (phase->compare_exchange_strong(expected, Phase::started)) task();
                                     });
                                 });
    return std::make_shared<DelayedTask>(std::move(phase), std::move(timer));
}

DelayedTask::DelayedTask(std::shared_ptr<std::atomic<Phase>> phase, std::shared_ptr<Cancellable> timer)
    : phase_(std::move(phase)), timer_(std::move(timer)) {}

void DelayedTask::cancel() {
    auto expected = Phase::pending;
    if (phase_->compare_exchange_strong(expected, Phase::cancelled)) timer_->cancel();
}

bool DelayedTask::isCancelled() const { return *phase_ == Phase::cancelled; }

}  // namespace pellory::platform::detail
