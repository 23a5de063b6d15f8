#include "PlatformKit/session/DelayInhibitor.h"

#include <utility>

namespace pellory::platform {

DelayInhibitor::DelayInhibitor(std::function<void()> requestLock, std::function<void()> releaseLock)
    : requestLock_(std::move(requestLock)), releaseLock_(std::move(releaseLock)) {}

void DelayInhibitor::setWanted(bool wanted) {
    wanted_ = wanted;
    if (!wanted_ && held_) {
        held_ = false;
        releaseLock_();
    }
    takeIfNeeded();
}

void DelayInhibitor::prepareForSleep(bool starting) {
    if (starting) {
        sleeping_ = true;
        ++observersPending_;
    } else {
        sleeping_ = false;
    }
    takeIfNeeded();
}

void DelayInhibitor::prepareForPowerOff(bool starting) {
    if (starting) {
        poweringOff_ = true;
        ++observersPending_;
    } else {
        poweringOff_ = false;
    }
    takeIfNeeded();
}

void DelayInhibitor::observersRan() {
    if (observersPending_ > 0) --observersPending_;
    // A machine that already woke keeps the lock for the next time.
    if (observersPending_ == 0 && suspending() && held_) {
        held_ = false;
        releaseLock_();
    }
}

bool DelayInhibitor::lockGranted() {
    requesting_ = false;
    // A lock that arrives while the machine goes down still holds it for observers that have not
    // run yet; after they ran it would only hold the machine up.
    held_ = wanted_ && (!suspending() || observersPending_ > 0);
    return held_;
}

void DelayInhibitor::lockRefused() { requesting_ = false; }

void DelayInhibitor::takeIfNeeded() {
    if (!wanted_ || held_ || requesting_ || suspending()) return;
    requesting_ = true;
    requestLock_();
}

}  // namespace pellory::platform
