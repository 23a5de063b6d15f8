#pragma once
// The program's moments and who takes part in them. Each subsystem's wiring unit registers one
// participant; the coordinator keeps them in one ordered list. Main thread only.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PlatformKit/dispatch/Signal.h"

namespace pellory {

// Every hook is optional.
struct LifecycleParticipant {
    std::string name;
    // The coordinator's start, after its own launch work.
    std::function<void()> start;
    // The session's notifications, on the main thread. They come from registration on, start or
    // not: a power-off during the start delay must still be heard.
    std::function<void()> willSleep;
    std::function<void()> didWake;
    std::function<void()> willPowerOff;
    // The program terminates: after the event loop, before the windows and services go.
    std::function<void()> quit;
};

// Start and the session's hooks run in registration order; quit runs in reverse, so what was
// wired later, and may lean on what came before, finishes first — as destructors do.
class Lifecycle {
public:
    Lifecycle();
    ~Lifecycle();
    Lifecycle(const Lifecycle&) = delete;
    Lifecycle& operator=(const Lifecycle&) = delete;

    // Appends a participant. One added after start starts at once, so late wiring misses nothing;
    // one added after quit takes part in nothing.
    void add(LifecycleParticipant participant);
    // Runs every start hook once; later calls do nothing.
    void start();
    // Runs every quit hook once and stops listening to the session; later calls do nothing.
    void quit();

    bool hasStarted() const;
    bool hasQuit() const;
    // The participants' names in registration order.
    std::vector<std::string> names() const;

private:
    struct State;
    // Listens to a session notification only while a participant has a hook for it: the session
    // delays sleep and power-off for as long as anyone listens.
    void observeSession();

    // Shared with the session's handlers, which may still be queued when the lifecycle goes.
    std::shared_ptr<State> state_;
    std::optional<platform::ScopedConnection> willSleep_;
    std::optional<platform::ScopedConnection> didWake_;
    std::optional<platform::ScopedConnection> willPowerOff_;
};

}  // namespace pellory
