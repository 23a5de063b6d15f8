#pragma once
// The desktop's notifications: a title and a body shown now. A notification posted with the
// identifier of one still shown replaces it. Delivery happens away from the caller; the
// completion reports a failure (no notification server, say) and may run on any thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace pellory::platform {

struct UserNotification {
    std::string identifier;
    std::string title;
    std::string body;
    friend bool operator==(const UserNotification&, const UserNotification&) = default;
};

struct NotificationError {
    std::string reason;
    std::string description() const;
    friend bool operator==(const NotificationError&, const NotificationError&) = default;
};

class Notifications {
public:
    using Completion = std::function<void(std::optional<NotificationError>)>;

    virtual ~Notifications() = default;
    // Returns at once; `completion`, when set, hears nothing on success or why it was not shown.
    virtual void post(UserNotification notification, Completion completion) = 0;
};

std::shared_ptr<Notifications> notifications();
void installNotifications(std::shared_ptr<Notifications> notifications);

}  // namespace pellory::platform
