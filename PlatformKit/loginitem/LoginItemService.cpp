#include "PlatformKit/loginitem/LoginItemService.h"

#include <string_view>
#include <system_error>
#include <utility>

#include "PlatformKit/BackendSlot.h"
#include "PlatformKit/files/Files.h"

namespace pellory::platform {

namespace {

BackendSlot<LoginItemService>& loginItemServiceSlot() {
    static auto& instance = leakedSlot<LoginItemService>("LoginItemService");
    return instance;
}

}  // namespace

std::shared_ptr<LoginItemService> loginItemService() { return loginItemServiceSlot().get(); }

void installLoginItemService(std::shared_ptr<LoginItemService> service) {
    loginItemServiceSlot().install(std::move(service));
}

LoginItemStatus SimLoginItemService::status() {
    std::lock_guard lock(mutex_);
    ++statusReads_;
    if (!queued_.empty()) {
        current_ = queued_.front();
        queued_.pop_front();
    }
    return current_;
}

std::expected<void, LoginItemError> SimLoginItemService::registerItem() {
    return change(LoginItemStatus::enabled, registerCalls_);
}

std::expected<void, LoginItemError> SimLoginItemService::unregisterItem() {
    return change(LoginItemStatus::notRegistered, unregisterCalls_);
}

std::expected<void, LoginItemError> SimLoginItemService::change(LoginItemStatus after, int& counter) {
    std::lock_guard lock(mutex_);
    ++counter;
    if (failure_) return std::unexpected(LoginItemError{*failure_});
    current_ = after;
    return {};
}

bool SimLoginItemService::openSystemSettingsLoginItems() {
    std::lock_guard lock(mutex_);
    ++settingsOpened_;
    return opensSettings_;
}

void SimLoginItemService::setStatus(LoginItemStatus status) {
    std::lock_guard lock(mutex_);
    current_ = status;
}

void SimLoginItemService::queueStatuses(std::vector<LoginItemStatus> statuses) {
    std::lock_guard lock(mutex_);
    queued_.insert(queued_.end(), statuses.begin(), statuses.end());
}

void SimLoginItemService::setFailure(std::optional<std::string> description) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(description);
}

void SimLoginItemService::setOpensSettings(bool opens) {
    std::lock_guard lock(mutex_);
    opensSettings_ = opens;
}

int SimLoginItemService::statusReads() const {
    std::lock_guard lock(mutex_);
    return statusReads_;
}

int SimLoginItemService::registerCalls() const {
    std::lock_guard lock(mutex_);
    return registerCalls_;
}

int SimLoginItemService::unregisterCalls() const {
    std::lock_guard lock(mutex_);
    return unregisterCalls_;
}

int SimLoginItemService::settingsOpened() const {
    std::lock_guard lock(mutex_);
    return settingsOpened_;
}

}  // namespace pellory::platform
