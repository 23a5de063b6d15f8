#pragma once
// Session events for tests and for running without a desktop: a test posts each notification and
// the observers get it on the main queue, as from the real backend. The sim also keeps the delay
// inhibitor the logind backend keeps (a lock, granted at once, while observers of willSleep or
// willPowerOff exist), so tests can see when the machine would be held back. Thread-safe.
#include <memory>
#include <optional>

#include "PlatformKit/session/SessionEvents.h"

namespace pellory::platform {

class SessionEventObservers;
class DelayInhibitor;

class SimSessionEvents final : public SessionEvents {
public:
    SimSessionEvents();
    ~SimSessionEvents() override;
    SimSessionEvents(const SimSessionEvents&) = delete;
    SimSessionEvents& operator=(const SimSessionEvents&) = delete;

    Connection observeWillSleep(std::function<void()> handler) override;
    Connection observeDidWake(std::function<void()> handler) override;
    Connection observeWillPowerOff(std::function<void()> handler) override;
    Connection observeDidActivateApplication(std::function<void(std::optional<RunningApplication>)> handler) override;

    // The inhibitor is given back once the willSleep or willPowerOff observers ran.
    void postWillSleep();
    // The inhibitor is taken again when it is wanted.
    void postDidWake();
    void postWillPowerOff();
    // The power-off was called off: nothing is delivered, and the inhibitor is taken again.
    void postPowerOffCancelled();
    void postDidActivateApplication(std::optional<RunningApplication> application);

    bool holdsInhibitor() const;
    int inhibitorsTaken() const;
    int inhibitorsReleased() const;

private:
    struct State;
    std::shared_ptr<State> state_;
    std::shared_ptr<SessionEventObservers> observers_;
};

}  // namespace pellory::platform
