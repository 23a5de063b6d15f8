#include "PlatformKit/keychain/SimKeychain.h"

#include <stdexcept>

#include "PlatformKit/dispatch/MainThreadGuard.h"

namespace pellory::platform {

namespace {

std::pair<std::string, std::string> key(std::string_view service, std::string_view account) {
    return {std::string(service), std::string(account)};
}

void requireFailure(KeychainStatus status) {
    if (status == KeychainStatus::success)
        throw std::invalid_argument("an injected keychain failure cannot be success");
}

}  // namespace

void SimKeychain::setMainThreadGuarded(bool on) { guarded_ = on; }

void SimKeychain::guardMainThread(Operation operation) const {
    static constexpr const char* names[] = {"Keychain add", "Keychain update", "Keychain copy", "Keychain remove"};
    if (guarded_) expectOffMainThread(names[static_cast<int>(operation)]);
}

std::optional<KeychainStatus> SimKeychain::injectedFailure(Operation operation) {
    if (auto queued = next_.find(operation); queued != next_.end() && !queued->second.empty()) {
        KeychainStatus status = queued->second.front();
        queued->second.pop_front();
        return status;
    }
    if (auto always = always_.find(operation); always != always_.end()) return always->second;
    return std::nullopt;
}

KeychainStatus SimKeychain::add(std::string_view service, std::string_view account, std::string_view data) {
    guardMainThread(Operation::add);
    std::lock_guard lock(mutex_);
    if (auto failure = injectedFailure(Operation::add)) return *failure;
    auto [position, inserted] = items_.try_emplace(key(service, account), data);
    return inserted ? KeychainStatus::success : KeychainStatus::duplicateItem;
}

KeychainStatus SimKeychain::update(std::string_view service, std::string_view account, std::string_view data) {
    guardMainThread(Operation::update);
    std::lock_guard lock(mutex_);
    if (auto failure = injectedFailure(Operation::update)) return *failure;
    auto item = items_.find(key(service, account));
    if (item == items_.end()) return KeychainStatus::itemNotFound;
    item->second = data;
    return KeychainStatus::success;
}

std::expected<std::string, KeychainStatus> SimKeychain::copy(std::string_view service, std::string_view account) {
    guardMainThread(Operation::copy);
    std::lock_guard lock(mutex_);
    if (auto failure = injectedFailure(Operation::copy)) return std::unexpected(*failure);
    auto item = items_.find(key(service, account));
    if (item == items_.end()) return std::unexpected(KeychainStatus::itemNotFound);
    return item->second;
}

KeychainStatus SimKeychain::remove(std::string_view service, std::string_view account) {
    guardMainThread(Operation::remove);
    std::lock_guard lock(mutex_);
    if (auto failure = injectedFailure(Operation::remove)) return *failure;
    return items_.erase(key(service, account)) == 1 ? KeychainStatus::success : KeychainStatus::itemNotFound;
}

void SimKeychain::failNext(Operation operation, KeychainStatus status) {
    requireFailure(status);
    std::lock_guard lock(mutex_);
    next_[operation].push_back(status);
}

void SimKeychain::setFailure(Operation operation, std::optional<KeychainStatus> status) {
    if (status) requireFailure(*status);
    std::lock_guard lock(mutex_);
    if (status)
        always_[operation] = *status;
    else
        always_.erase(operation);
}

std::vector<SimKeychain::Item> SimKeychain::items() const {
    std::lock_guard lock(mutex_);
    std::vector<Item> result;
    result.reserve(items_.size());
    for (const auto& [where, data] : items_) result.push_back({where.first, where.second, data});
    return result;
}

}  // namespace pellory::platform
