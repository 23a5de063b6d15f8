#include "PlatformKit/notifications/Notifications.h"

#include "PlatformKit/BackendSlot.h"

namespace pellory::platform {

std::string NotificationError::description() const {
    return reason.empty() ? "The notification could not be shown." : reason;
}

namespace {

BackendSlot<Notifications>& notificationsSlot() {
    static auto& instance = leakedSlot<Notifications>("Notifications");
    return instance;
}

}  // namespace

std::shared_ptr<Notifications> notifications() { return notificationsSlot().get(); }

void installNotifications(std::shared_ptr<Notifications> notifications) {
    notificationsSlot().install(std::move(notifications));
}

}  // namespace pellory::platform
