#include "PlatformKit/events/TapDelivery.h"

#include <utility>

namespace pellory::platform {

TapDelivery::TapDelivery(TapCallback callback, RunLoop& loop)
    : loop_(&loop), callback_(std::make_shared<TapCallback>(std::move(callback))) {}

void TapDelivery::deliver(EventType type, const Event& event, const std::shared_ptr<TapAnswer>& answer) {
    std::unique_lock lock(mutex_);
    if (!loop_) {
        if (answer) answer->give(true);
        return;
    }
    if (calledWhereRead_.load(std::memory_order_relaxed)) {
        const auto call = callback_;
        lock.unlock();
        Event copy = event;
        const bool pass = (*call)(type, copy);
        if (answer) answer->give(pass);
        return;
    }
    // A call the loop drops unrun, or that finds the port gone, lets the event pass.
    loop_->perform([weak = std::weak_ptr<TapCallback>(callback_),
                    pending = answer ? std::make_shared<PendingTapCall>(answer) : nullptr, type,
                    copy = Event(event)]() mutable {
        const auto callback = weak.lock();
        if (!callback) return;
        const bool pass = (*callback)(type, copy);
        if (pending) pending->answer->give(pass);
    });
}

void TapDelivery::detach() {
    std::shared_ptr<TapCallback> released;
    std::lock_guard lock(mutex_);
    loop_ = nullptr;
    released = std::move(callback_);
}

}  // namespace pellory::platform
