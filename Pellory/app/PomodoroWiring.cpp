#include "Pellory/app/PomodoroWiring.h"

#include <cstdint>
#include <optional>

#include "ActionKit/ActionRunner.h"
#include "AwakeKit/AwakeController.h"
#include "CoreKit/logs/Log.h"
#include "Pellory/app/AppCoordinator.h"
#include "PomodoroKit/PomodoroController.h"

namespace pellory {

namespace {

// Keep awake taken for a running focus, known by its assertion so that a session the user
// started in its place is never ended.
class FocusAwakeHold : public std::enable_shared_from_this<FocusAwakeHold> {
public:
    FocusAwakeHold(std::weak_ptr<PomodoroController> pomodoro, std::weak_ptr<AwakeController> awake)
        : pomodoro_(std::move(pomodoro)), awake_(std::move(awake)) {}

    void runStateChanged(PomodoroPhase phase, bool isRunning) {
        auto pomodoro = pomodoro_.lock();
        auto awake = awake_.lock();
        if (!pomodoro || !awake) return;
        if (!(isRunning && phase == PomodoroPhase::focus && pomodoro->config().keepAwakeDuringFocus)) {
            release(*awake);
            return;
        }
        if (held_ && awake->assertionIdentifier() == held_) return;
        if (asking_) return;
        held_.reset();
        // The user's own keep awake is left alone.
        if (awake->isActive() || awake->isStarting()) return;
        asking_ = true;
        awake->start(awake->mode(), AwakeSession::indefinite(),
                     [weak = weak_from_this()](AwakeController::StartOutcome outcome) {
                         if (auto self = weak.lock()) self->answered(outcome);
                     });
    }

    // Any change of the timer: focusing may have stopped without a run-state report.
    void timerChanged() {
        auto pomodoro = pomodoro_.lock();
        auto awake = awake_.lock();
        if (!pomodoro || !awake || !held_) return;
        const bool focusing = pomodoro->isRunning() && pomodoro->phase() == PomodoroPhase::focus &&
                              pomodoro->config().keepAwakeDuringFocus;
        if (!focusing) release(*awake);
    }

private:
    void answered(AwakeController::StartOutcome outcome) {
        asking_ = false;
        auto awake = awake_.lock();
        if (!awake || outcome != AwakeController::StartOutcome::held) return;
        held_ = awake->assertionIdentifier();
        // Focusing may have ended while the system answered.
        timerChanged();
    }

    void release(AwakeController& awake) {
        const auto held = std::exchange(held_, std::nullopt);
        if (held && awake.assertionIdentifier() == held) awake.stop();
    }

    std::weak_ptr<PomodoroController> pomodoro_;
    std::weak_ptr<AwakeController> awake_;
    std::optional<std::uint32_t> held_;
    bool asking_ = false;
};

}  // namespace

void wirePomodoro(AppCoordinator& coordinator) {
    std::weak_ptr<PomodoroController> weakPomodoro = coordinator.pomodoro();
    coordinator.actions()->onPomodoro = [weakPomodoro](PomodoroAction action) {
        auto pomodoro = weakPomodoro.lock();
        if (!pomodoro) return;
        switch (action) {
        case PomodoroAction::startOrPause: pomodoro->toggle(); break;
        case PomodoroAction::skipPhase: pomodoro->skip(); break;
        case PomodoroAction::reset: pomodoro->reset(); break;
        }
    };

    std::weak_ptr<AppCoordinator> weakCoordinator = coordinator.shared_from_this();
    auto& pomodoro = *coordinator.pomodoro();
    pomodoro.onPhaseEnded = [weakCoordinator](PomodoroPhase ended, PomodoroPhase next) {
        auto self = weakCoordinator.lock();
        if (!self) return;
        Log::core().info("Pomodoro: {public} ended → {public}", displayName(ended), displayName(next));
        self->notify(next == PomodoroPhase::focus ? "Back to work" : "Time for a break",
                     displayName(ended) + " finished.");
    };

    auto hold = std::make_shared<FocusAwakeHold>(weakPomodoro, coordinator.awake());
    pomodoro.onRunStateChanged = [hold](PomodoroPhase phase, bool isRunning) {
        hold->runStateChanged(phase, isRunning);
    };
    // For the timer's life: the timer keeps the hold, which holds the timer only weakly.
    pomodoro.changed.connect([hold] { hold->timerChanged(); });
}

}  // namespace pellory
