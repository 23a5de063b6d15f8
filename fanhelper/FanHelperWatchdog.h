#pragma once
// Keeps a stalled fan helper from holding the fans. The main thread reports each step it takes;
// once `watchdogStall` passes without one while fans are held, the watchdog hands the fans back
// from its own thread and ends the process. The main thread may be stuck inside the engine, so
// the hand-back must touch nothing the main thread uses. A hand-back that hangs too is given
// `watchdogDeadline`; the process ends then anyway, its failure makes systemd start the helper
// again, and the new start hands back the fans its journal lists.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "fanshared/FanPolicy.h"

namespace pellory {

class FanHelperWatchdog {
public:
    struct Options {
        // Runs on a thread of its own; must not wait for the main thread.
        std::function<void()> handBack;
        // Ends the process; the watchdog does nothing after calling it.
        std::function<void()> exit;
        std::function<void(const std::string&)> log;
        double stall = FanPolicy::watchdogStall;
        double deadline = FanPolicy::watchdogDeadline;
    };

    explicit FanHelperWatchdog(Options options);
    // Stops the watchdog's thread when one runs.
    ~FanHelperWatchdog();
    FanHelperWatchdog(const FanHelperWatchdog&) = delete;
    FanHelperWatchdog& operator=(const FanHelperWatchdog&) = delete;

    // The main thread took a step at `at` (monotonic seconds); the watchdog watches only while
    // `holding`.
    void progress(double at, bool holding);
    // Looks at `at`: when no step came for `stall` seconds while fans were held, hands the fans
    // back and calls `exit`; true then. It fires once.
    bool check(double at);
    // When the next look is due: none while nothing is held or after it fired.
    std::optional<double> nextCheckAt() const;

    // Looks on a thread of its own, on the steady clock, whenever a look is due.
    void start();
    void stop();

    // The steady clock in seconds, the time `progress` is given by the program.
    static double steadyNow();

private:
    void run();

    Options options_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<double> armedSince_;  // the last step while fans were held
    bool fired_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace pellory
