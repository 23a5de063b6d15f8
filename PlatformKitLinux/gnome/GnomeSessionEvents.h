#pragma once
// Session events on GNOME: sleep, wake and power-off come from `inner` (logind); an application
// activation is the shell extension saying the focus moved to a window of another program.
#include <memory>
#include <optional>

#include "PlatformKitLinux/session/JoinedSessionEvents.h"

namespace pellory::platform {
class LinuxWorkspace;
class SessionEventObservers;
class WorkQueue;
}  // namespace pellory::platform

namespace pellory::platform::gnome {

class ShellExtension;

class GnomeSessionEvents final : public JoinedSessionEvents {
public:
    GnomeSessionEvents(std::shared_ptr<SessionEvents> inner, std::shared_ptr<ShellExtension> extension,
                       std::shared_ptr<LinuxWorkspace> workspace);
    ~GnomeSessionEvents() override;
    GnomeSessionEvents(const GnomeSessionEvents&) = delete;
    GnomeSessionEvents& operator=(const GnomeSessionEvents&) = delete;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace pellory::platform::gnome
