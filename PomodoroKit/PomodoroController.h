#pragma once
// The focus timer: focus phases alternating with short and long breaks, or an open-ended focus
// that counts up. Time is measured against the wall clock from a deadline, never by counting
// ticks. Main thread only; `changed` is emitted after an operation or tick that changed an
// observable value, and the callbacks run synchronously inside the operation that triggers them.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "PlatformKit/dispatch/Clock.h"
#include "PlatformKit/dispatch/RepeatingTimer.h"
#include "PlatformKit/dispatch/Signal.h"
#include "PomodoroKit/PomodoroConfig.h"

namespace pellory {

class PomodoroController {
public:
    static constexpr double tickSeconds = 0.5;

    explicit PomodoroController(PomodoroConfig config);
    PomodoroController(const PomodoroController&) = delete;
    PomodoroController& operator=(const PomodoroController&) = delete;

    // Starts or resumes the current phase; ignored while running. A paused open-ended focus goes
    // on from the time it had counted.
    void start();
    // Keeps the time left; ignored while not running.
    void pause();
    void toggle();
    // To the next phase without counting the current one, stopped. After an open-ended focus the
    // next phases count down again.
    void skip();
    // Back to a fresh focus of the full length; stop keeps the count, reset zeroes it.
    void stop();
    void reset();
    // Makes `minutes` the focus length and starts a fresh focus.
    void startFocus(std::int64_t minutes);
    void startIndefiniteFocus();

    PomodoroPhase phase() const { return phase_; }
    bool isRunning() const { return isRunning_; }
    double remaining() const { return remaining_; }
    std::int64_t completedFocusSessions() const { return completedFocusSessions_; }
    bool isIndefinite() const { return isIndefinite_; }
    double elapsed() const { return elapsed_; }
    const PomodoroConfig& config() const { return config_; }
    // Runs the change hook: while stopped or paused the current phase takes its new full length;
    // a running phase keeps its deadline.
    void setConfig(PomodoroConfig config);

    std::string displayString() const;
    double progress() const;
    // "m:ss" of the seconds rounded half away from zero, minutes not wrapped into hours; a
    // negative time is 0:00.
    static std::string format(double seconds);

    // (ended, next), after the move to next and before an automatic start; only when a phase ran
    // out.
    std::function<void(PomodoroPhase ended, PomodoroPhase next)> onPhaseEnded;
    // (phase, running) when the timer starts, pauses, or is stopped or reset while running; not
    // for a phase that runs out, a skip, or the stop inside startFocus and startIndefiniteFocus.
    std::function<void(PomodoroPhase phase, bool running)> onRunStateChanged;

    platform::Signal<> changed;

private:
    struct Observed {
        PomodoroPhase phase;
        bool isRunning;
        double remaining;
        std::int64_t completedFocusSessions;
        bool isIndefinite;
        double elapsed;
        PomodoroConfig config;
        friend bool operator==(const Observed&, const Observed&) = default;
    };
    // Emits `changed` once, when the outermost operation ends, if anything observable changed.
    class Notifier;
    Observed observed() const;

    void tick();
    void advance(bool completed);
    void stopTimer();
    void stopOrReset(bool zeroCount);

    PomodoroPhase phase_ = PomodoroPhase::focus;
    bool isRunning_ = false;
    double remaining_;
    std::int64_t completedFocusSessions_ = 0;
    bool isIndefinite_ = false;
    double elapsed_ = 0;
    PomodoroConfig config_;

    std::unique_ptr<platform::RepeatingTimer> timer_;
    // Countdown: when the phase runs out. Open-ended: when the count started.
    std::optional<platform::WallTime> deadline_;
    int depth_ = 0;
};

}  // namespace pellory
