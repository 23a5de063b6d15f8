#include "PlatformKit/session/SimSessionEvents.h"

#include <utility>

#include "PlatformKit/session/DelayInhibitor.h"
#include "PlatformKit/session/SessionEventObservers.h"

namespace pellory::platform {

struct SimSessionEvents::State {
    std::weak_ptr<SessionEventObservers> observers;  // set once, before any observer connects

    mutable std::mutex mutex;
    int taken = 0;
    int released = 0;
    bool grantPending = false;
    DelayInhibitor inhibitor{[this] {
                                 ++taken;
                                 grantPending = true;
                             },
                             [this] { ++released; }};

    // Runs `change` on the inhibitor under the lock, then grants what it asked for.
    template <class Change>
    void drive(Change&& change) {
        std::lock_guard lock(mutex);
        change(inhibitor);
        while (std::exchange(grantPending, false))
            if (!inhibitor.lockGranted()) ++released;
    }
};

SimSessionEvents::SimSessionEvents() : state_(std::make_shared<State>()) {
    observers_ = SessionEventObservers::make([weak = std::weak_ptr(state_)] {
        auto state = weak.lock();
        auto observers = state ? state->observers.lock() : nullptr;
        if (!observers) return;
        // Read under the sim's lock, so the last change of observers is the one that counts.
        state->drive([&observers](DelayInhibitor& inhibitor) { inhibitor.setWanted(observers->hasWillObservers()); });
    });
    state_->observers = observers_;
}

SimSessionEvents::~SimSessionEvents() = default;

Connection SimSessionEvents::observeWillSleep(std::function<void()> handler) {
    return observers_->observeWillSleep(std::move(handler));
}

Connection SimSessionEvents::observeDidWake(std::function<void()> handler) {
    return observers_->observeDidWake(std::move(handler));
}

Connection SimSessionEvents::observeWillPowerOff(std::function<void()> handler) {
    return observers_->observeWillPowerOff(std::move(handler));
}

Connection SimSessionEvents::observeDidActivateApplication(
    std::function<void(std::optional<RunningApplication>)> handler) {
    return observers_->observeDidActivateApplication(std::move(handler));
}

void SimSessionEvents::postWillSleep() {
    state_->drive([](DelayInhibitor& inhibitor) { inhibitor.prepareForSleep(true); });
    observers_->postWillSleep([weak = std::weak_ptr(state_)] {
        if (auto state = weak.lock()) state->drive([](DelayInhibitor& inhibitor) { inhibitor.observersRan(); });
    });
}

void SimSessionEvents::postDidWake() {
    state_->drive([](DelayInhibitor& inhibitor) { inhibitor.prepareForSleep(false); });
    observers_->postDidWake();
}

void SimSessionEvents::postWillPowerOff() {
    state_->drive([](DelayInhibitor& inhibitor) { inhibitor.prepareForPowerOff(true); });
    observers_->postWillPowerOff([weak = std::weak_ptr(state_)] {
        if (auto state = weak.lock()) state->drive([](DelayInhibitor& inhibitor) { inhibitor.observersRan(); });
    });
}

void SimSessionEvents::postPowerOffCancelled() {
    state_->drive([](DelayInhibitor& inhibitor) { inhibitor.prepareForPowerOff(false); });
}

void SimSessionEvents::postDidActivateApplication(std::optional<RunningApplication> application) {
    observers_->postDidActivateApplication(std::move(application));
}

bool SimSessionEvents::holdsInhibitor() const {
    std::lock_guard lock(state_->mutex);
    return state_->inhibitor.holdsLock();
}

int SimSessionEvents::inhibitorsTaken() const {
    std::lock_guard lock(state_->mutex);
    return state_->taken;
}

int SimSessionEvents::inhibitorsReleased() const {
    std::lock_guard lock(state_->mutex);
    return state_->released;
}

}  // namespace pellory::platform
