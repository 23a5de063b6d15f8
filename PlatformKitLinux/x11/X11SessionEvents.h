#pragma once
// Session events on an X11 desktop: sleep, wake and power-off come from `inner` (logind); an
// application activation is the window manager changing _NET_ACTIVE_WINDOW to a window of another
// program. Observers of activations hear both sources, on the main thread. The window that became
// active is watched, so its owner, read here off the main thread, is not asked for again.
#include <memory>
#include <optional>

#include "PlatformKit/dispatch/SerialQueue.h"
#include "PlatformKitLinux/session/JoinedSessionEvents.h"

namespace pellory::platform {
class SessionEventObservers;
}

namespace pellory::platform::x11 {

class Desktop;
class X11Workspace;

class X11SessionEvents final : public JoinedSessionEvents {
public:
    // `workspace` names the application of a window.
    X11SessionEvents(std::shared_ptr<SessionEvents> inner, std::shared_ptr<X11Workspace> workspace,
                     std::shared_ptr<Desktop> desktop);
    ~X11SessionEvents() override;
    X11SessionEvents(const X11SessionEvents&) = delete;
    X11SessionEvents& operator=(const X11SessionEvents&) = delete;

private:
    void activeWindowChanged();

    std::shared_ptr<X11Workspace> workspace_;
    std::shared_ptr<Desktop> desktop_;
    std::optional<ProcessID> lastReported_;  // on queue_
    // Lookups wait for the server, so they run here rather than on the connection's thread.
    std::unique_ptr<SerialQueue> queue_;
    ScopedConnection subscription_;  // dropped first, then the queue finishes what it has
};

}  // namespace pellory::platform::x11
