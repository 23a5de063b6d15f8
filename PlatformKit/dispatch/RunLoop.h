#pragma once
// A thread the program names, with its own loop: performed tasks, timers and watched file
// descriptors, all called back on that thread.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "PlatformKit/dispatch/Clock.h"
#include "PlatformKit/dispatch/Qos.h"
#include "PlatformKit/dispatch/Signal.h"

namespace pellory::platform {

class RunLoop {
public:
    // Starts a thread named `label` running a new loop.
    static std::shared_ptr<RunLoop> spawn(std::string label, Qos qos = Qos::defaultQos);
    // Stops the loop.
    ~RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    // Runs `task` on the loop thread, in order with other performed tasks; dropped once the
    // loop has stopped.
    void perform(std::function<void()> task);
    // Calls `callback` on the loop thread after `interval` on the installed clock and, when it
    // repeats, every `interval` after each firing (a repeating timer needs a positive interval).
    // The loop keeps the timer until it is cancelled, fired for good, or the loop stops.
    std::shared_ptr<Cancellable> addTimer(Duration interval, bool repeats, std::function<void()> callback);
    // Runs `task` on the loop thread once the steady clock reaches `deadline`, unless cancelled
    // first. The loop keeps the deadline itself, in its own wait, rather than on the installed
    // clock's thread: armed from the loop thread it wakes no thread at all, for watchdogs on paths
    // where a wake-up costs more than the work (real time, so not for what tests drive by clock).
    std::shared_ptr<Cancellable> performAt(std::chrono::steady_clock::time_point deadline, std::function<void()> task);
    // Calls `onReadable` on the loop thread whenever `fd` is readable or hung up; the caller
    // keeps owning `fd` and must disconnect before closing it.
    Connection addFileDescriptorSource(int fd, std::function<void()> onReadable);
    // Ends the loop after the callback running now. From another thread it also waits for the
    // loop thread to finish. Calling it again does nothing more.
    void stop();
    bool isCurrent() const;
    const std::string& label() const;

private:
    struct State;
    class Timer;
    class DeadlineTask;
    explicit RunLoop(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

}  // namespace pellory::platform
