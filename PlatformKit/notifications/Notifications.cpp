#include "PlatformKit/notifications/Notifications.h"

#include "PlatformKit/BackendSlot.h"

namespace pellory::platform {

std::string NotificationError::description() const {
    return reason.empty() ? "The notification could not be shown." : reason;
}

namespace {

BackendSlot<Notifications>& slot() {
    static auto& instance = leakedSlot<Notifications>("Notifications");
    return instance;
}

}  // namespace

std::shared_ptr<Notifications> notifications() { return slot().get(); }

void installNotifications(std::shared_ptr<Notifications> notifications) { slot().install(std::move(notifications)); }

}  // namespace pellory::platform
