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

}  // namespace

AwakeController::Observed AwakeController::observed() const {
    return {isActive(), session_, mode_, remaining_, lastFailure_};
}

void AwakeController::emitIfChanged(const Observed& before) {
    if (observed() != before) changed.emit();
}

void AwakeController::start(AwakeMode mode, AwakeSession session) {
    const Observed before = observed();
    stopQuietly();

    if (const auto* app = std::get_if<AwakeSession::WhileAppRunning>(&session.kind)) {
        watchedProcesses_.clear();
        for (const auto& running : platform::workspace()->runningApplications(app->bundleID))
            watchedProcesses_.push_back(running.processIdentifier);
        if (watchedProcesses_.empty()) {
            Log::awake().notice("Not activating: {public} is not running", app->name);
            emitIfChanged(before);
            return;
        }
    }

    const std::string name = AppInfo::displayName() + ": " + session.description();
    const auto type = assertionType(mode);
    auto taken = platform::power()->takeAssertion(type, name);
    if (!taken) {
        Log::awake().error("Power assertion failed: {public}", taken.error().description());
        lastFailure_ = taken.error().description();
        watchedProcesses_.clear();
        emitIfChanged(before);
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
    emitIfChanged(before);
}

void AwakeController::stop() {
    const Observed before = observed();
    stopQuietly();
    emitIfChanged(before);
}

void AwakeController::stopQuietly() {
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

void AwakeController::toggle() {
    if (isActive())
        stop();
    else
        start(mode_, AwakeSession::indefinite());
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
