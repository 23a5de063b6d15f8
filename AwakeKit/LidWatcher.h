#pragma once
// Notices lid closes and records whether the computer then slept or kept running: a poll every
// five seconds sees the lid close, a will-sleep notification while it is still closed records
// "slept", and a close that lasts `settle` seconds without sleep records "keptRunning". Main
// thread only.
#include <functional>
#include <memory>
#include <optional>

#include "AwakeKit/LidJournal.h"
#include "PlatformKit/dispatch/RepeatingTimer.h"
#include "PlatformKit/dispatch/Signal.h"

namespace pellory {

class LidWatcher {
public:
    static constexpr double pollSeconds = 5.0;

    struct Pending {
        PowerSource source;
        platform::WallTime closedAt;
        friend bool operator==(const Pending&, const Pending&) = default;
    };

    explicit LidWatcher(LidJournal journal);
    LidWatcher(const LidWatcher&) = delete;
    LidWatcher& operator=(const LidWatcher&) = delete;

    // Starts watching; a second call does nothing. A machine without a lid switch is not polled,
    // so the watcher costs it no wake-ups.
    void start();
    // Stops the poll and the sleep observer; the pending close and the lid state are kept.
    void stop();

    // Run after each recorded observation.
    std::function<void()> onChange;
    double settle = 20.0;

    const LidJournal& journal() const { return journal_; }
    bool isStarted() const { return started_; }
    bool isPolling() const { return timer_ != nullptr; }
    bool wasClosed() const { return wasClosed_; }
    const std::optional<Pending>& pending() const { return pending_; }

private:
    void poll();
    void systemIsGoingToSleep();
    void recorded();

    LidJournal journal_;
    bool started_ = false;
    std::unique_ptr<platform::RepeatingTimer> timer_;
    bool wasClosed_ = false;
    std::optional<Pending> pending_;
    platform::ScopedConnection sleepObserver_;
};

}  // namespace pellory
