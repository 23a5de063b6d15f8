#pragma once
// The program's own login item: registering it makes the session open the program at login.
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pellory::platform {

// The item's status as the platform reports it. Values other than the four named ones can
// arrive from the platform (a raw status this program does not know); callers must expect them.
enum class LoginItemStatus : int { notRegistered = 0, enabled = 1, requiresApproval = 2, notFound = 3 };

struct LoginItemError {
    std::string message;  // a complete English sentence
    std::string description() const { return message; }

    friend bool operator==(const LoginItemError&, const LoginItemError&) = default;
};

class LoginItemService {
public:
    virtual ~LoginItemService() = default;
    virtual LoginItemStatus status() = 0;
    virtual std::expected<void, LoginItemError> registerItem() = 0;
    virtual std::expected<void, LoginItemError> unregisterItem() = 0;
    // Shows where the user allows login items; false when nothing was shown.
    virtual bool openSystemSettingsLoginItems() = 0;
};

// The installed backend; an empty slot is an error (see Platform.h).
std::shared_ptr<LoginItemService> loginItemService();
void installLoginItemService(std::shared_ptr<LoginItemService> service);

// Scriptable from tests. Thread-safe.
class SimLoginItemService final : public LoginItemService {
public:
    // Each status() call takes the next queued status, which then stays until another one is
    // queued or set; with nothing queued it answers the current one.
    LoginItemStatus status() override;
    // Without an injected failure, registering makes the status enabled and unregistering makes
    // it notRegistered; queued statuses are kept.
    std::expected<void, LoginItemError> registerItem() override;
    std::expected<void, LoginItemError> unregisterItem() override;
    bool openSystemSettingsLoginItems() override;

    void setStatus(LoginItemStatus status);
    void queueStatuses(std::vector<LoginItemStatus> statuses);
    // Every later register and unregister fails with `description` until cleared (nothing).
    void setFailure(std::optional<std::string> description);
    void setOpensSettings(bool opens);

    int statusReads() const;
    int registerCalls() const;
    int unregisterCalls() const;
    int settingsOpened() const;

private:
    std::expected<void, LoginItemError> change(LoginItemStatus after, int& counter);

    mutable std::mutex mutex_;
    LoginItemStatus current_ = LoginItemStatus::notRegistered;
    std::deque<LoginItemStatus> queued_;
    std::optional<std::string> failure_;
    bool opensSettings_ = true;
    int statusReads_ = 0;
    int registerCalls_ = 0;
    int unregisterCalls_ = 0;
    int settingsOpened_ = 0;
};

}  // namespace pellory::platform
