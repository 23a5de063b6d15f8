#pragma once
// What the desktop session tells the program about the machine and the user's focus: it is about
// to sleep, it woke, it is about to power off, and another application became frontmost.
#include <functional>
#include <memory>
#include <optional>

#include "PlatformKit/dispatch/Signal.h"
#include "PlatformKit/workspace/Workspace.h"

namespace pellory::platform {

// Handlers run on the main thread, queued there as the notification arrives; each registration
// lasts until its connection is disconnected.
class SessionEvents {
public:
    virtual ~SessionEvents() = default;
    // The machine waits for these handlers before it sleeps or powers off (within the system's
    // limit of a few seconds), so they should finish quickly.
    virtual Connection observeWillSleep(std::function<void()> handler) = 0;
    virtual Connection observeDidWake(std::function<void()> handler) = 0;
    virtual Connection observeWillPowerOff(std::function<void()> handler) = 0;
    // The application now frontmost; nothing when it is not known.
    virtual Connection observeDidActivateApplication(
        std::function<void(std::optional<RunningApplication>)> handler) = 0;
};

// The installed backend; an empty slot is an error (see Platform.h).
std::shared_ptr<SessionEvents> sessionEvents();
void installSessionEvents(std::shared_ptr<SessionEvents> events);

}  // namespace pellory::platform
