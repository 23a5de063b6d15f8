#pragma once
// An in-memory keychain for tests and for running without a desktop. Tests make operations fail
// with a chosen status, once or until cleared, and read back every stored item.
#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "PlatformKit/keychain/Keychain.h"

namespace pellory::platform {

class SimKeychain final : public KeychainBackend {
public:
    enum class Operation { add, update, copy, remove };

    struct Item {
        std::string service;
        std::string account;
        std::string data;

        friend bool operator==(const Item&, const Item&) = default;
    };

    KeychainStatus add(std::string_view service, std::string_view account, std::string_view data) override;
    KeychainStatus update(std::string_view service, std::string_view account, std::string_view data) override;
    std::expected<std::string, KeychainStatus> copy(std::string_view service, std::string_view account) override;
    KeychainStatus remove(std::string_view service, std::string_view account) override;

    // The next call of `operation` fails with `status` and changes nothing; calls queue up.
    void failNext(Operation operation, KeychainStatus status);
    // Every call of `operation` fails with `status`; std::nullopt ends it. Queued failures come first.
    void setFailure(Operation operation, std::optional<KeychainStatus> status);
    // Reports each call made on the main thread, as the Secret Service backend does (the test
    // programs fail the test). Off by default: the vault still writes from the main thread.
    void setMainThreadGuarded(bool on);
    // Every item, ordered by service, then account.
    std::vector<Item> items() const;

private:
    std::optional<KeychainStatus> injectedFailure(Operation operation);
    void guardMainThread(Operation operation) const;

    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::string, std::less<>> items_;
    std::map<Operation, std::deque<KeychainStatus>> next_;
    std::map<Operation, KeychainStatus> always_;
    std::atomic<bool> guarded_ = false;
};

}  // namespace pellory::platform
