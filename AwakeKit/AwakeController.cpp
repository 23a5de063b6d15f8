#include "AwakeKit/AwakeController.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "CoreKit/logs/Log.h"
#include "CoreKit/system/AppInfo.h"

namespace pellory {

namespace {

double secondsUntil(platform::WallTime date) {
    return std::chrono::duration<double>(date - platform::clock()->now()).count();
}

// Gives an assertion back on `queue`: after every take asked before, so none outlives its release.
void releaseAssertionOn(platform::WorkQueue& queue, std::unique_ptr<platform::PowerAssertion> assertion) {
    queue.write([held = std::shared_ptr<platform::PowerAssertion>(std::move(assertion))]() mutable { held.reset(); });
}

}  // namespace

AwakeController::AwakeController()
    : queue_(std::make_shared<platform::WorkQueue>("awake assertions", platform::Qos::userInitiated)),
      answers_(queue_) {}

AwakeController::~AwakeController() {
    if (assertion_) release(std::move(assertion_));
}

void AwakeController::release(std::unique_ptr<platform::PowerAssertion> assertion) {
    releaseAssertionOn(*queue_, std::move(assertion));
}

AwakeController::Observed AwakeController::observed() const {
    return {isActive(), session_, mode_, remaining_, lastFailure_};
}

void AwakeController::emitIfChanged(const Observed& before) {
    if (observed() != before) changed.emit();
}

void AwakeController::start(AwakeMode mode, AwakeSession session, StartDone done) {
    const Observed before = observed();
    stopQuietly();
    // The start decides the mode: a mode check still out no longer counts.
    answers_.supersede();

    startDone_ = done ? std::move(done) : StartDone([](StartOutcome) {});
    startingSession_ = session;
    pendingMode_ = mode;
    const auto type = assertionType(mode);
    std::string name = AppInfo::displayName() + ": " + session.description();
    // An answer that no longer counts (stopped, restarted, or the controller gone) is given back.
    const auto giveBack = [queue = queue_](Taken taken) {
        if (taken) releaseAssertionOn(*queue, std::move(*taken));
    };
    const auto* app = std::get_if<AwakeSession::WhileAppRunning>(&session.kind);
    if (!app) {
        answers_.write([power = platform::power(), type, name = std::move(name)] { return power->takeAssertion(type, name); },
                       [this, mode, session](Taken taken) { started(mode, session, std::move(taken)); }, giveBack);
        emitIfChanged(before);
        return;
    }
    // Finding the application's processes scans every process: the queue does that before it
    // asks for the assertion, and asks only when the application runs.
    struct AppStart {
        std::vector<platform::ProcessID> found;
        std::optional<Taken> taken;
    };
    answers_.write(
        [power = platform::power(), workspace = platform::workspace(), bundleID = app->bundleID, type,
         name = std::move(name)] {
            AppStart result;
            for (const auto& running : workspace->runningApplications(bundleID))
                result.found.push_back(running.processIdentifier);
            if (!result.found.empty()) result.taken = power->takeAssertion(type, name);
            return result;
        },
        [this, mode, session](AppStart result) {
            if (!result.taken) return appNotRunning(session);
            watchedProcesses_ = std::move(result.found);
            started(mode, session, std::move(*result.taken));
        },
        [giveBack](AppStart result) {
            if (result.taken) giveBack(std::move(*result.taken));
        });
    emitIfChanged(before);
}

void AwakeController::appNotRunning(const AwakeSession& session) {
    const auto* app = std::get_if<AwakeSession::WhileAppRunning>(&session.kind);
    Log::awake().notice("Not activating: {public} is not running", app ? app->name : std::string());
    auto done = std::exchange(startDone_, nullptr);
    startingSession_.reset();
    // A mode asked for through this start is settled, and its picker redrawn.
    if (std::exchange(pendingMode_, std::nullopt)) changed.emit();
    done(StartOutcome::refused);
}

void AwakeController::started(AwakeMode mode, const AwakeSession& session, Taken taken) {
    const Observed before = observed();
    auto done = std::exchange(startDone_, nullptr);
    startingSession_.reset();
    // A mode asked for through this start is settled either way, and its picker redrawn.
    const bool settlesMode = std::exchange(pendingMode_, std::nullopt).has_value();
    const auto emitChange = [&] {
        if (settlesMode)
            changed.emit();
        else
            emitIfChanged(before);
    };
    const auto type = assertionType(mode);
    if (!taken) {
        Log::awake().error("Power assertion failed: {public}", taken.error().description());
        lastFailure_ = taken.error().description();
        watchedProcesses_.clear();
        emitChange();
        done(StartOutcome::refused);
        return;
    }
    assertion_ = std::move(*taken);
    mode_ = mode;
    session_ = session;
    lastFailure_.reset();
    Log::awake().info("Awake assertion {} held: {public}", assertion_->identifier(), powerAssertionTypeName(type));

    if (const auto* until = std::get_if<AwakeSession::Until>(&session.kind)) {
        remaining_ = std::max(0.0, secondsUntil(until->date));
        tickTimer_ =
            std::make_unique<platform::RepeatingTimer>(platform::seconds(tickSeconds), [this] { countDown(); });
    } else if (std::holds_alternative<AwakeSession::WhileAppRunning>(session.kind)) {
        appWatch_ =
            std::make_unique<platform::RepeatingTimer>(platform::seconds(tickSeconds), [this] { checkWatchedApp(); });
    }
    emitChange();
    done(StartOutcome::held);
}

void AwakeController::chooseMode(AwakeMode mode) {
    // A running session, or one still starting, starts again in the mode: its answer decides it.
    if (const auto running = isStarting() ? startingSession_ : isActive() ? session_ : std::nullopt) {
        const AwakeSession session = *running;
        start(mode, session);
        return;
    }
    // Only the newest mode asked for is shown.
    answers_.supersede();
    pendingMode_ = mode;
    answers_.write(
        [power = platform::power(), type = assertionType(mode),
         name = AppInfo::displayName() + ": " + AwakeSession::indefinite().description()]()
            -> std::optional<platform::PowerError> {
            // The hold that tries the mode goes as soon as the answer is known.
            auto taken = power->takeAssertion(type, name);
            if (!taken) return taken.error();
            return std::nullopt;
        },
        [this, mode](std::optional<platform::PowerError> refusal) { modeAnswered(mode, refusal); });
}

void AwakeController::modeAnswered(AwakeMode mode, const std::optional<platform::PowerError>& refusal) {
    pendingMode_.reset();
    if (refusal) {
        Log::awake().error("Power assertion failed: {public}", refusal->description());
        lastFailure_ = refusal->description();
    } else {
        mode_ = mode;
        lastFailure_.reset();
    }
    // The pending mode went either way: the picker shows what holds now.
    changed.emit();
}

void AwakeController::stop() {
    const Observed before = observed();
    stopQuietly();
    emitIfChanged(before);
}

void AwakeController::stopQuietly() {
    if (auto done = std::exchange(startDone_, nullptr)) {
        // The start's answer no longer counts: its clean-up gives back what it took. A restart in
        // a new mode that is dropped leaves the mode as it was.
        answers_.supersede();
        startingSession_.reset();
        pendingMode_.reset();
        done(StartOutcome::superseded);
    }
    tickTimer_.reset();
    remaining_.reset();
    appWatch_.reset();
    watchedProcesses_.clear();
    if (assertion_) {
        const auto identifier = assertion_->identifier();
        release(std::move(assertion_));
        Log::awake().info("Released awake assertion {}", identifier);
    }
    session_.reset();
}

void AwakeController::toggle(StartDone done) {
    if (isActive() || startDone_)
        stop();
    else
        start(pendingMode_.value_or(mode_), AwakeSession::indefinite(), std::move(done));
}

void AwakeController::countDown() {
    const auto* until = session_ ? std::get_if<AwakeSession::Until>(&session_->kind) : nullptr;
    if (until == nullptr) return;
    const double left = secondsUntil(until->date);
    if (left <= 0) {
        Log::awake().info("Timed awake session elapsed");
        stop();
        return;
    }
    const Observed before = observed();
    remaining_ = left;
    emitIfChanged(before);
}

void AwakeController::checkWatchedApp() {
    auto workspace = platform::workspace();
    for (const auto pid : watchedProcesses_) {
        if (!workspace->isRunning(pid)) {
            Log::awake().info("Watched app quit; ending awake session");
            stop();
            return;
        }
    }
}

std::optional<std::string> AwakeController::remainingDisplayString() const {
    if (!remaining_) return std::nullopt;
    return formatRemaining(*remaining_);
}

std::string AwakeController::formatRemaining(double seconds) {
    const double rounded = std::round(seconds);
    const long long n = rounded > 0 ? static_cast<long long>(rounded) : 0;
    if (n >= 3600) return fmt::format("{}:{:02}:{:02}", n / 3600, (n % 3600) / 60, n % 60);
    return fmt::format("{}:{:02}", n / 60, n % 60);
}

}  // namespace pellory
