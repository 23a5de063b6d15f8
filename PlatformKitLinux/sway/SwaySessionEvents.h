#pragma once
// Session events on a compositor that speaks the sway IPC: sleep, wake and power-off come from
// `inner` (logind); an application activation is the focus moving to a view of another program.
// Observers of activations hear both sources, on the main thread.
#include <memory>
#include <optional>

#include "PlatformKitLinux/session/JoinedSessionEvents.h"

namespace pellory::platform {
class SessionEventObservers;
class WorkQueue;
}  // namespace pellory::platform

namespace pellory::platform::sway {

class SwayDesktop;
class SwayWorkspace;

class SwaySessionEvents final : public JoinedSessionEvents {
public:
    static constexpr const char* queueLabel = "com.veskor.pellory.sway-activation";

    SwaySessionEvents(std::shared_ptr<SessionEvents> inner, std::shared_ptr<SwayWorkspace> workspace,
                      std::shared_ptr<SwayDesktop> desktop);
    ~SwaySessionEvents() override;
    SwaySessionEvents(const SwaySessionEvents&) = delete;
    SwaySessionEvents& operator=(const SwaySessionEvents&) = delete;

    struct Activations;

private:
    std::shared_ptr<SwayDesktop> desktop_;
    std::shared_ptr<Activations> activations_;
};

}  // namespace pellory::platform::sway
