#include "PomodoroKit/PomodoroController.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "CoreKit/logs/Log.h"

namespace pellory {

namespace {

double secondsBetween(platform::WallTime from, platform::WallTime to) {
    return std::chrono::duration<double>(to - from).count();
}

}  // namespace

class PomodoroController::Notifier {
public:
    // Only the outermost operation compares; inner ones keep a default they never read.
    explicit Notifier(PomodoroController& owner)
        : owner_(owner), outermost_(owner_.depth_++ == 0), before_(outermost_ ? owner_.observed() : Observed{}) {}
    ~Notifier() {
        if (--owner_.depth_ == 0 && outermost_ && before_ != owner_.observed()) owner_.changed.emit();
    }
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

private:
    PomodoroController& owner_;
    const bool outermost_;
    const Observed before_;
};

PomodoroController::PomodoroController(PomodoroConfig config)
    : remaining_(config.duration(PomodoroPhase::focus)), config_(config) {}

PomodoroController::Observed PomodoroController::observed() const {
    return {phase_, isRunning_, remaining_, completedFocusSessions_, isIndefinite_, elapsed_, config_};
}

void PomodoroController::start() {
    Notifier notify(*this);
    if (isRunning_) return;
    const auto now = platform::clock()->now();
    if (isIndefinite_)
        deadline_ = now - std::chrono::duration_cast<platform::WallTime::duration>(platform::seconds(elapsed_));
    else
        deadline_ = now + std::chrono::duration_cast<platform::WallTime::duration>(platform::seconds(remaining_));
    isRunning_ = true;
    timer_ = std::make_unique<platform::RepeatingTimer>(platform::seconds(tickSeconds), [this] { tick(); });
    Log::core().info("Pomodoro started: {public}", displayName(phase_));
    if (onRunStateChanged) onRunStateChanged(phase_, true);
}

void PomodoroController::pause() {
    Notifier notify(*this);
    if (!isRunning_) return;
    if (!isIndefinite_ && deadline_) remaining_ = std::max(secondsBetween(platform::clock()->now(), *deadline_), 0.0);
    stopTimer();
    if (onRunStateChanged) onRunStateChanged(phase_, false);
}

void PomodoroController::toggle() {
    if (isRunning_)
        pause();
    else
        start();
}

void PomodoroController::skip() {
    Notifier notify(*this);
    advance(false);
}

void PomodoroController::stop() { stopOrReset(false); }

void PomodoroController::reset() { stopOrReset(true); }

void PomodoroController::stopOrReset(bool zeroCount) {
    Notifier notify(*this);
    const bool wasRunning = isRunning_;
    stopTimer();
    isIndefinite_ = false;
    elapsed_ = 0;
    phase_ = PomodoroPhase::focus;
    if (zeroCount) completedFocusSessions_ = 0;
    remaining_ = config_.duration(PomodoroPhase::focus);
    if (wasRunning && onRunStateChanged) onRunStateChanged(PomodoroPhase::focus, false);
}

void PomodoroController::startFocus(std::int64_t minutes) {
    Notifier notify(*this);
    stopTimer();
    isIndefinite_ = false;
    elapsed_ = 0;
    auto config = config_;
    config.focusMinutes = minutes;
    setConfig(config);
    phase_ = PomodoroPhase::focus;
    remaining_ = config_.duration(PomodoroPhase::focus);
    start();
}

void PomodoroController::startIndefiniteFocus() {
    Notifier notify(*this);
    stopTimer();
    isIndefinite_ = true;
    elapsed_ = 0;
    phase_ = PomodoroPhase::focus;
    remaining_ = 0;
    start();
}

void PomodoroController::setConfig(PomodoroConfig config) {
    Notifier notify(*this);
    if (config == config_) return;
    config_ = config;
    if (!isRunning_) remaining_ = config_.duration(phase_);
}

void PomodoroController::tick() {
    Notifier notify(*this);
    if (!deadline_) return;
    const double left = secondsBetween(platform::clock()->now(), *deadline_);
    if (isIndefinite_)
        elapsed_ = left <= 0 ? -left : 0;
    else if (left > 0)
        remaining_ = left;
    else
        advance(true);
}

void PomodoroController::advance(bool completed) {
    const PomodoroPhase ended = phase_;
    const auto next = PomodoroCycle::next(phase_, completedFocusSessions_, config_);
    if (completed) completedFocusSessions_ = next.completedFocusSessions;
    phase_ = next.phase;
    remaining_ = config_.duration(next.phase);
    // Only a focus is open-ended: what follows one counts down.
    isIndefinite_ = false;
    elapsed_ = 0;
    stopTimer();
    if (!completed) return;
    if (onPhaseEnded) onPhaseEnded(ended, next.phase);
    if (config_.autoAdvance) start();
}

void PomodoroController::stopTimer() {
    timer_.reset();
    deadline_.reset();
    isRunning_ = false;
}

std::string PomodoroController::displayString() const { return format(isIndefinite_ ? elapsed_ : remaining_); }

double PomodoroController::progress() const {
    if (isIndefinite_) return 0;
    return std::clamp(1.0 - remaining_ / config_.duration(phase_), 0.0, 1.0);
}

std::string PomodoroController::format(double seconds) {
    const double rounded = std::round(seconds);
    const long long total = rounded > 0 ? static_cast<long long>(rounded) : 0;
    return fmt::format("{}:{:02}", total / 60, total % 60);
}

}  // namespace pellory
