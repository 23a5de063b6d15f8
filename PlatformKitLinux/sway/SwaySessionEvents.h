#pragma once
// Session events on a compositor that speaks the sway IPC: sleep, wake and power-off come from
// `inner` (logind); an application activation is the focus moving to a view of another program.
// Observers of activations hear both sources, on the main thread.
#include <memory>
#include <optional>

#include "PlatformKit/session/SessionEvents.h"

namespace pellory::platform {
class SessionEventObservers;
class WorkQueue;
}  // namespace pellory::platform

namespace pellory::platform::sway {

class SwayDesktop;
class SwayWorkspace;

class SwaySessionEvents final : public SessionEvents {
public:
    static constexpr const char* queueLabel = "com.veskor.pellory.sway-activation";

    SwaySessionEvents(std::shared_ptr<SessionEvents> inner, std::shared_ptr<SwayWorkspace> workspace,
                      std::shared_ptr<SwayDesktop> desktop);
    ~SwaySessionEvents() override;
    SwaySessionEvents(const SwaySessionEvents&) = delete;
    SwaySessionEvents& operator=(const SwaySessionEvents&) = delete;

    platform::Connection observeWillSleep(std::function<void()> handler) override;
    platform::Connection observeDidWake(std::function<void()> handler) override;
    platform::Connection observeWillPowerOff(std::function<void()> handler) override;
    platform::Connection observeDidActivateApplication(
        std::function<void(std::optional<RunningApplication>)> handler) override;

    const std::shared_ptr<SessionEvents>& inner() const { return inner_; }

    struct Activations;

private:
    std::shared_ptr<SessionEvents> inner_;
    std::shared_ptr<SwayDesktop> desktop_;
    std::shared_ptr<Activations> activations_;
};

}  // namespace pellory::platform::sway
