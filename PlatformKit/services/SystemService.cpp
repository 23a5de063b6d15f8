#include "PlatformKit/services/SystemService.h"

#include <utility>

#include "PlatformKit/BackendSlot.h"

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

ServiceStatus SimSystemService::status() {
    std::lock_guard lock(mutex_);
    ++statusReads_;
    if (!queued_.empty()) {
        current_ = queued_.front();
        queued_.pop_front();
    }
    return current_;
}

std::expected<void, ServiceError> SimSystemService::registerService() {
    std::lock_guard lock(mutex_);
    ++registerCalls_;
    if (registerOutcomes_.empty()) {
        current_ = ServiceStatus::enabled;
        return {};
    }
    auto outcome = std::move(registerOutcomes_.front());
    registerOutcomes_.pop_front();
    current_ = outcome.after;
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
        if (*answer) current_ = ServiceStatus::notRegistered;
    }
    completion(*answer);
}

bool SimSystemService::answerUnregister(std::expected<void, ServiceError> result) {
    std::vector<Completion> held;
    {
        std::lock_guard lock(mutex_);
        held.swap(heldUnregisters_);
        if (result && !held.empty()) current_ = ServiceStatus::notRegistered;
    }
    for (auto& completion : held) completion(result);
    return !held.empty();
}

void SimSystemService::openApproval() {
    std::lock_guard lock(mutex_);
    ++approvalsOpened_;
}

void SimSystemService::setStatus(ServiceStatus status) {
    std::lock_guard lock(mutex_);
    queued_.clear();
    current_ = status;
}

void SimSystemService::queueStatuses(std::vector<ServiceStatus> statuses) {
    std::lock_guard lock(mutex_);
    queued_.insert(queued_.end(), statuses.begin(), statuses.end());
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
