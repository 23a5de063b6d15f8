#pragma once
// The main thread's queue. The application drives it from the Qt event loop through a
// MainQueueDriver; tests drive it with ManualMainLoop. PlatformKit stays free of Qt.
#include <functional>
#include <memory>

#include "PlatformKit/dispatch/Clock.h"

namespace pellory::platform {

// Told, from any thread, that tasks are waiting; it must arrange for drain() to run on the
// main thread soon.
class MainQueueDriver {
public:
    virtual ~MainQueueDriver() = default;
    virtual void wake() = 0;
};

class MainQueue {
public:
    MainQueue();
    ~MainQueue();
    MainQueue(const MainQueue&) = delete;
    MainQueue& operator=(const MainQueue&) = delete;

    void async(std::function<void()> task);
    // Runs `task` on the main queue after `delay` on the installed clock.
    std::shared_ptr<Cancellable> asyncAfter(Duration delay, std::function<void()> task);

    bool isMainThread() const;
    // Makes the calling thread the main thread (the app's first thread; each test's thread).
    void adoptCurrentThread();

    void setDriver(std::shared_ptr<MainQueueDriver> driver);
    // Runs the tasks queued now, in order, on the calling (main) thread; returns how many ran.
    std::size_t drain();
    bool hasPendingTasks() const;

private:
    friend class ManualMainLoop;
    // Drops queued tasks without running them, so one test's leftovers never reach the next.
    void discardPendingTasks();

    struct State;
    std::unique_ptr<State> state_;
};

MainQueue& mainQueue();

// Test driver: installs a ManualClock, adopts the calling thread as main, drops tasks left
// from earlier tests, and runs the main queue on demand. Restores the previous clock when
// destroyed.
class ManualMainLoop {
public:
    ManualMainLoop();
    ~ManualMainLoop();
    ManualMainLoop(const ManualMainLoop&) = delete;
    ManualMainLoop& operator=(const ManualMainLoop&) = delete;

    // Runs main-queue tasks until none is left (tasks queued by tasks run too), firing timers
    // that are already due without moving time.
    std::size_t runUntilIdle();
    // Advances the clock by `by` (firing due timers in order), running the main queue after
    // each fired timer, then until idle.
    void advance(Duration by);
    ManualClock& clock();
    std::shared_ptr<ManualClock> sharedClock();

private:
    std::shared_ptr<ManualClock> clock_;
    std::shared_ptr<Clock> previous_;
};

}  // namespace pellory::platform
