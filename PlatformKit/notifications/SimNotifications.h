#pragma once
// Notifications for tests: what is shown, one per identifier as a notification server keeps
// them, and every post in order. The completion runs inside post(). Thread-safe.
#include <mutex>
#include <optional>
#include <vector>

#include "PlatformKit/notifications/Notifications.h"

namespace pellory::platform {

class SimNotifications final : public Notifications {
public:
    void post(UserNotification notification, Completion completion) override;

    // Every post, oldest first, failed ones too.
    std::vector<UserNotification> posted() const;
    // What is on screen: a post replaces the shown one of its identifier.
    std::vector<UserNotification> shown() const;
    // Every post fails with this error until it is cleared.
    void setFailure(std::optional<NotificationError> failure);

private:
    mutable std::mutex mutex_;
    std::vector<UserNotification> posted_;
    std::vector<UserNotification> shown_;
    std::optional<NotificationError> failure_;
};

}  // namespace pellory::platform
