#pragma once
// Notices lid closes and records whether the computer then slept or kept running: a poll every
// five seconds sees the lid close, a will-sleep notification while the last reading has it closed
// records "slept", and a close that lasts `settle` seconds without sleep records "keptRunning".
// Main thread only; each reading asks logind on the lid's queue and is taken when its answer comes,
// newest last (a poll while one is out asks nothing more). The last reading decides at will-sleep: one asked for
// then would be answered after the machine woke.
#include <functional>
#include <memory>
#include <optional>

#include "AwakeKit/LidJournal.h"
#include "PlatformKit/dispatch/Answers.h"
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

    // Starts watching, once the first reading answers; a second call does nothing. A machine
    // without a lid switch is not polled, so the watcher costs it no wake-ups.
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
    void began(const LidConditions& conditions);
    void poll();
    void polled(const LidConditions& conditions);
    void systemIsGoingToSleep();
    void recorded();

    LidJournal journal_;
    bool started_ = false;
    std::unique_ptr<platform::RepeatingTimer> timer_;
    bool wasClosed_ = false;
    std::optional<Pending> pending_;
    platform::ScopedConnection sleepObserver_;
    // A stop drops the readings asked before it.
    platform::Answers readings_{LidConditions::queue(), platform::Answers::Policy::latestWins};
};

}  // namespace pellory
