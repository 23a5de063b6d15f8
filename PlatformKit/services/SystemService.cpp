#include "PlatformKit/services/SystemService.h"

#include <utility>

#include "PlatformKit/BackendSlot.h"
#include "PlatformKit/dispatch/MainThreadGuard.h"

namespace pellory::platform {
namespace {

BackendSlot<SystemServices>& systemServiceSlot() {
    static auto& instance = leakedSlot<SystemServices>("SystemServices");
    return instance;
}

}  // namespace

ServiceError ServiceError::cancelled() {
    return {Kind::cancelled, "The request for an administrator's password was cancelled."};
}

std::shared_ptr<SystemServices> systemServices() { return systemServiceSlot().get(); }

void installSystemServices(std::shared_ptr<SystemServices> services) {
    systemServiceSlot().install(std::move(services));
}

std::shared_ptr<SystemServices> installedSystemServices() {
    return systemServiceSlot().isFilled() ? systemServiceSlot().get() : nullptr;
}

std::optional<std::string> ServiceState::sentence(std::string_view subject) const {
    if (!notRunning) return std::nullopt;
    return std::string(subject) + " " + *notRunning + ".";
}

ServiceState SimSystemService::state() {
    expectOffMainThread("Reading a system service's state");
    std::lock_guard lock(mutex_);
    ++statusReads_;
    if (!queued_.empty()) {
        current_ = queued_.front();
        queued_.pop_front();
    }
    return current_;
}

std::expected<void, ServiceError> SimSystemService::registerService() {
    expectOffMainThread("Registering a system service");
    std::lock_guard lock(mutex_);
    ++registerCalls_;
    if (registerOutcomes_.empty()) {
        current_ = {ServiceStatus::enabled, std::nullopt};
        return {};
    }
    auto outcome = std::move(registerOutcomes_.front());
    registerOutcomes_.pop_front();
    current_ = {outcome.after, outcome.notRunning};
    return outcome.result;
}

void SimSystemService::unregisterService(Completion completion) {
    std::optional<std::expected<void, ServiceError>> answer;
    {
        std::lock_guard lock(mutex_);
        ++unregisterCalls_;
        answer = unregisterAnswer_;
        if (!answer) {
            heldUnregisters_.push_back(std::move(completion));
            return;
        }
        if (*answer) current_ = {};
    }
    completion(*answer);
}

bool SimSystemService::answerUnregister(std::expected<void, ServiceError> result) {
    std::vector<Completion> held;
    {
        std::lock_guard lock(mutex_);
        held.swap(heldUnregisters_);
        if (result && !held.empty()) current_ = {};
    }
    for (auto& completion : held) completion(result);
    return !held.empty();
}

void SimSystemService::openApproval() {
    std::lock_guard lock(mutex_);
    ++approvalsOpened_;
}

void SimSystemService::setStatus(ServiceStatus status) { setState({status, std::nullopt}); }

void SimSystemService::setState(ServiceState state) {
    std::lock_guard lock(mutex_);
    queued_.clear();
    current_ = std::move(state);
}

void SimSystemService::queueStatuses(std::vector<ServiceStatus> statuses) {
    std::lock_guard lock(mutex_);
    for (const auto status : statuses) queued_.push_back({status, std::nullopt});
}

void SimSystemService::queueStates(std::vector<ServiceState> states) {
    std::lock_guard lock(mutex_);
    for (auto& state : states) queued_.push_back(std::move(state));
}

void SimSystemService::queueRegisterOutcomes(std::vector<RegisterOutcome> outcomes) {
    std::lock_guard lock(mutex_);
    for (auto& outcome : outcomes) registerOutcomes_.push_back(std::move(outcome));
}

void SimSystemService::setUnregisterAnswer(std::optional<std::expected<void, ServiceError>> result) {
    std::lock_guard lock(mutex_);
    unregisterAnswer_ = std::move(result);
}

int SimSystemService::statusReads() const {
    std::lock_guard lock(mutex_);
    return statusReads_;
}
int SimSystemService::registerCalls() const {
    std::lock_guard lock(mutex_);
    return registerCalls_;
}
int SimSystemService::unregisterCalls() const {
    std::lock_guard lock(mutex_);
    return unregisterCalls_;
}
int SimSystemService::approvalsOpened() const {
    std::lock_guard lock(mutex_);
    return approvalsOpened_;
}

}  // namespace pellory::platform
