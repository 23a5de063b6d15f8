#include "AwakeKit/LidWatcher.h"

#include "PlatformKit/dispatch/Clock.h"
#include "PlatformKit/session/SessionEvents.h"

namespace pellory {

LidWatcher::LidWatcher(LidJournal journal) : journal_(std::move(journal)) {}

void LidWatcher::start() {
    if (started_) return;
    started_ = true;
    readings_.ask(LidConditions::reader(), [this](const LidConditions& conditions) { began(conditions); });
}

void LidWatcher::began(const LidConditions& conditions) {
    // A lid already closed at start begins no pending close.
    wasClosed_ = conditions.isLidClosed;
    if (!conditions.hasLidSwitch) return;
    sleepObserver_ = platform::sessionEvents()->observeWillSleep([this] { systemIsGoingToSleep(); });
    timer_ = std::make_unique<platform::RepeatingTimer>(platform::seconds(pollSeconds), [this] { poll(); });
}

void LidWatcher::stop() {
    started_ = false;
    readings_.supersede();
    timer_.reset();
    sleepObserver_ = {};
}

void LidWatcher::poll() {
    // A slow logind answers one poll before the next asks.
    if (readings_.isBusy()) return;
    readings_.ask(LidConditions::reader(), [this](const LidConditions& conditions) { polled(conditions); });
}

void LidWatcher::polled(const LidConditions& conditions) {
    const bool closed = conditions.isLidClosed;
    const auto now = platform::clock()->now();
    if (closed && !wasClosed_) pending_ = Pending{powerSource(conditions.isOnPowerAdapter), now};
    if (pending_) {
        if (!closed) {
            pending_.reset();
        } else if (std::chrono::duration<double>(now - pending_->closedAt).count() >= settle) {
            journal_.record(LidOutcome::keptRunning, pending_->source, now);
            recorded();
        }
    }
    wasClosed_ = closed;
}

void LidWatcher::systemIsGoingToSleep() {
    // A pending close exists only while the last reading saw the lid closed.
    if (!pending_ || !wasClosed_) return;
    journal_.record(LidOutcome::slept, pending_->source, platform::clock()->now());
    recorded();
}

void LidWatcher::recorded() {
    pending_.reset();
    if (onChange) onChange();
}

}  // namespace pellory
