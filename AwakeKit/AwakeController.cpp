#include "AwakeKit/AwakeController.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "CoreKit/logs/Log.h"
#include "CoreKit/system/AppInfo.h"
#include "PlatformKit/dispatch/GlobalQueue.h"
#include "PlatformKit/dispatch/MainQueue.h"

namespace pellory {

namespace {

double secondsUntil(platform::WallTime date) {
    return std::chrono::duration<double>(date - platform::clock()->now()).count();
}

using Taken = std::expected<std::unique_ptr<platform::PowerAssertion>, platform::PowerError>;

// Takes the assertion on a worker (logind may take seconds to answer) and hands the answer to
// `answer` on the main thread. An answer nobody takes is released there.
void takeAway(platform::PowerAssertionType type, std::string name, std::function<void(Taken)> answer) {
    platform::GlobalQueue::shared(platform::Qos::userInitiated)
        .async([power = platform::power(), type, name = std::move(name), answer = std::move(answer)] {
            auto taken = std::make_shared<Taken>(power->takeAssertion(type, name));
            platform::mainQueue().async([answer, taken] { answer(std::move(*taken)); });
        });
}

}  // namespace

AwakeController::Observed AwakeController::observed() const {
    return {isActive(), session_, mode_, remaining_, lastFailure_};
}

void AwakeController::emitIfChanged(const Observed& before) {
    if (observed() != before) changed.emit();
}

void AwakeController::start(AwakeMode mode, AwakeSession session, StartDone done) {
    const Observed before = observed();
    stopQuietly();

    const std::uint64_t generation = generation_;
    startDone_ = done ? std::move(done) : StartDone([](StartOutcome) {});
    const auto type = assertionType(mode);
    std::string name = AppInfo::displayName() + ": " + session.description();
    const auto* app = std::get_if<AwakeSession::WhileAppRunning>(&session.kind);
    if (!app) {
        takeAway(type, std::move(name),
                 [this, alive = std::weak_ptr<int>(alive_), generation, mode, session](Taken taken) {
                     if (alive.expired() || generation != generation_) return;
                     started(mode, session, std::move(taken));
                 });
        emitIfChanged(before);
        return;
    }
    // Finding the application's processes scans every process: the worker does that before it
    // asks for the assertion, and asks only when the application runs.
    platform::GlobalQueue::shared(platform::Qos::userInitiated)
        .async([this, alive = std::weak_ptr<int>(alive_), power = platform::power(), workspace = platform::workspace(),
                bundleID = app->bundleID, type, name = std::move(name), generation, mode, session] {
            std::vector<platform::ProcessID> found;
            for (const auto& running : workspace->runningApplications(bundleID))
                found.push_back(running.processIdentifier);
            auto taken = std::make_shared<std::optional<Taken>>();
            if (!found.empty()) *taken = power->takeAssertion(type, name);
            platform::mainQueue().async([this, alive, generation, mode, session, found = std::move(found), taken] {
                if (alive.expired() || generation != generation_) return;
                if (!*taken) return appNotRunning(session);
                watchedProcesses_ = found;
                started(mode, session, std::move(**taken));
            });
        });
    emitIfChanged(before);
}

void AwakeController::appNotRunning(const AwakeSession& session) {
    const auto* app = std::get_if<AwakeSession::WhileAppRunning>(&session.kind);
    Log::awake().notice("Not activating: {public} is not running", app ? app->name : std::string());
    auto done = std::exchange(startDone_, nullptr);
    // A mode asked for through this start is settled, and its picker redrawn.
    if (std::exchange(pendingMode_, std::nullopt)) changed.emit();
    done(StartOutcome::refused);
}

void AwakeController::started(AwakeMode mode, const AwakeSession& session, Taken taken) {
    const Observed before = observed();
    auto done = std::exchange(startDone_, nullptr);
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
    if (isActive() && session_) {
        ++modeGeneration_;
        start(mode, *session_);
        // The restart's answer decides the mode.
        pendingMode_ = mode;
        return;
    }
    const std::uint64_t generation = ++modeGeneration_;
    pendingMode_ = mode;
    takeAway(assertionType(mode), AppInfo::displayName() + ": " + AwakeSession::indefinite().description(),
             [this, alive = std::weak_ptr<int>(alive_), generation, mode](Taken taken) {
                 if (alive.expired() || generation != modeGeneration_) return;
                 modeAnswered(mode, taken ? std::nullopt : std::optional(taken.error()));
             });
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
    ++generation_;
    if (auto done = std::exchange(startDone_, nullptr)) {
        // A restart in a new mode that is dropped leaves the mode as it was.
        pendingMode_.reset();
        done(StartOutcome::superseded);
    }
    tickTimer_.reset();
    remaining_.reset();
    appWatch_.reset();
    watchedProcesses_.clear();
    if (assertion_) {
        const auto identifier = assertion_->identifier();
        assertion_.reset();
        Log::awake().info("Released awake assertion {}", identifier);
    }
    session_.reset();
}

void AwakeController::toggle(StartDone done) {
    if (isActive() || startDone_)
        stop();
    else
        start(mode_, AwakeSession::indefinite(), std::move(done));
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
