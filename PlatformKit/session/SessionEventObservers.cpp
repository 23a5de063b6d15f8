#include "PlatformKit/session/SessionEventObservers.h"

#include <utility>

#include "PlatformKit/dispatch/MainQueue.h"

namespace pellory::platform {

std::shared_ptr<SessionEventObservers> SessionEventObservers::make(std::function<void()> willObserversChanged) {
    return std::shared_ptr<SessionEventObservers>(new SessionEventObservers(std::move(willObserversChanged)));
}

SessionEventObservers::SessionEventObservers(std::function<void()> willObserversChanged)
    : willObserversChanged_(std::move(willObserversChanged)) {}

Connection SessionEventObservers::observeWill(Signal<>& signal, std::function<void()> handler) {
    auto inner = signal.connect(std::move(handler));
    if (willObserversChanged_) willObserversChanged_();
    // Counting the slots themselves keeps a connection disconnected twice from counting twice.
    return Connection([weak = weak_from_this(), inner]() mutable {
        inner.disconnect();
        if (auto self = weak.lock(); self && self->willObserversChanged_) self->willObserversChanged_();
    });
}

Connection SessionEventObservers::observeWillSleep(std::function<void()> handler) {
    return observeWill(willSleep_, std::move(handler));
}

Connection SessionEventObservers::observeDidWake(std::function<void()> handler) {
    return didWake_.connect(std::move(handler));
}

Connection SessionEventObservers::observeWillPowerOff(std::function<void()> handler) {
    return observeWill(willPowerOff_, std::move(handler));
}

Connection SessionEventObservers::observeDidActivateApplication(ApplicationHandler handler) {
    return didActivateApplication_.connect(std::move(handler));
}

bool SessionEventObservers::hasWillObservers() const { return willSleep_.slotCount() + willPowerOff_.slotCount() > 0; }

void SessionEventObservers::postWillSleep(std::function<void()> then) {
    mainQueue().async([weak = weak_from_this(), then = std::move(then)] {
        if (auto self = weak.lock()) self->willSleep_.emit();
        if (then) then();
    });
}

void SessionEventObservers::postDidWake() {
    mainQueue().async([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->didWake_.emit();
    });
}

void SessionEventObservers::postWillPowerOff(std::function<void()> then) {
    mainQueue().async([weak = weak_from_this(), then = std::move(then)] {
        if (auto self = weak.lock()) self->willPowerOff_.emit();
        if (then) then();
    });
}

void SessionEventObservers::postDidActivateApplication(std::optional<RunningApplication> application) {
    mainQueue().async([weak = weak_from_this(), application = std::move(application)] {
        if (auto self = weak.lock()) self->didActivateApplication_.emit(application);
    });
}

}  // namespace pellory::platform
