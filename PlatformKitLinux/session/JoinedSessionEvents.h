#pragma once
// Session events of a desktop backend: sleep, wake and power-off come from `inner` (logind), and
// the desktop's own activations are posted to activations(); observers of activations hear both
// sources, on the main thread.
#include <functional>
#include <memory>
#include <optional>

#include "PlatformKit/session/SessionEvents.h"

namespace pellory::platform {

class SessionEventObservers;

class JoinedSessionEvents : public SessionEvents {
public:
    explicit JoinedSessionEvents(std::shared_ptr<SessionEvents> inner);
    ~JoinedSessionEvents() override;
    JoinedSessionEvents(const JoinedSessionEvents&) = delete;
    JoinedSessionEvents& operator=(const JoinedSessionEvents&) = delete;

    platform::Connection observeWillSleep(std::function<void()> handler) override;
    platform::Connection observeDidWake(std::function<void()> handler) override;
    platform::Connection observeWillPowerOff(std::function<void()> handler) override;
    platform::Connection observeDidActivateApplication(
        std::function<void(std::optional<RunningApplication>)> handler) override;

    const std::shared_ptr<SessionEvents>& inner() const { return inner_; }

protected:
    // Where the desktop's activations are posted; kept by whatever posts them from another thread.
    const std::shared_ptr<SessionEventObservers>& activations() const { return activations_; }

private:
    std::shared_ptr<SessionEvents> inner_;
    std::shared_ptr<SessionEventObservers> activations_;
};

}  // namespace pellory::platform
