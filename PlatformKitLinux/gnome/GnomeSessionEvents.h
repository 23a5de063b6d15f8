#pragma once
// Session events on GNOME: sleep, wake and power-off come from `inner` (logind); an application
// activation is the shell extension saying the focus moved to a window of another program.
#include <memory>
#include <optional>

#include "PlatformKit/session/SessionEvents.h"

namespace pellory::platform {
class LinuxWorkspace;
class SessionEventObservers;
class WorkQueue;
}  // namespace pellory::platform

namespace pellory::platform::gnome {

class ShellExtension;

class GnomeSessionEvents final : public SessionEvents {
public:
    GnomeSessionEvents(std::shared_ptr<SessionEvents> inner, std::shared_ptr<ShellExtension> extension,
                       std::shared_ptr<LinuxWorkspace> workspace);
    ~GnomeSessionEvents() override;
    GnomeSessionEvents(const GnomeSessionEvents&) = delete;
    GnomeSessionEvents& operator=(const GnomeSessionEvents&) = delete;

    platform::Connection observeWillSleep(std::function<void()> handler) override;
    platform::Connection observeDidWake(std::function<void()> handler) override;
    platform::Connection observeWillPowerOff(std::function<void()> handler) override;
    platform::Connection observeDidActivateApplication(
        std::function<void(std::optional<RunningApplication>)> handler) override;

private:
    struct State;
    std::shared_ptr<SessionEvents> inner_;
    std::shared_ptr<State> state_;
};

}  // namespace pellory::platform::gnome
