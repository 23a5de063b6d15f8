#include "PlatformKit/notifications/SimNotifications.h"

#include <algorithm>

namespace pellory::platform {

void SimNotifications::post(UserNotification notification, Completion completion) {
    std::optional<NotificationError> failure;
    {
        std::lock_guard lock(mutex_);
        posted_.push_back(notification);
        failure = failure_;
        if (!failure) {
            auto same = std::find_if(shown_.begin(), shown_.end(), [&](const UserNotification& shown) {
                return shown.identifier == notification.identifier;
            });
            if (same != shown_.end())
                *same = std::move(notification);
            else
                shown_.push_back(std::move(notification));
        }
    }
    if (completion) completion(std::move(failure));
}

std::vector<UserNotification> SimNotifications::posted() const {
    std::lock_guard lock(mutex_);
    return posted_;
}

std::vector<UserNotification> SimNotifications::shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
}

void SimNotifications::setFailure(std::optional<NotificationError> failure) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(failure);
}

}  // namespace pellory::platform
