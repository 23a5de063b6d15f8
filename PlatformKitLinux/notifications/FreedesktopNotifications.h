#pragma once
// Notifications on Linux: org.freedesktop.Notifications on the session bus (sd-bus). Each post
// is a Notify call made on a queue of its own, so the caller never waits for the bus; an
// identifier already shown passes that notification's id as replaces_id. Where no server
// answers, the post fails with a sentence that says so. The body is plain text: where the server
// reads markup in bodies (it lists "body-markup"), its &, < and > are escaped.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "PlatformKit/dispatch/SerialQueue.h"
#include "PlatformKit/notifications/Notifications.h"

struct sd_bus;

namespace pellory::platform {

// `text` with &, < and > written as the entities a markup reader shows as those characters.
std::string escapedNotificationMarkup(const std::string& text);

class FreedesktopNotifications final : public Notifications {
public:
    // `busAddress`: a D-Bus address to use instead of the session bus.
    explicit FreedesktopNotifications(std::optional<std::string> busAddress = std::nullopt,
                                      std::string appName = "Pellory");
    ~FreedesktopNotifications() override;
    FreedesktopNotifications(const FreedesktopNotifications&) = delete;
    FreedesktopNotifications& operator=(const FreedesktopNotifications&) = delete;

    void post(UserNotification notification, Completion completion) override;
    // Returns once every post made so far was answered or failed.
    void waitUntilPosted();

private:
    std::optional<NotificationError> deliver(const UserNotification& notification);
    sd_bus* connection(std::string& error);
    void dropConnection();
    // Whether the server reads the body as markup; asked once, again after a failed post.
    bool readsBodyMarkup(sd_bus* bus);

    const std::optional<std::string> busAddress_;
    const std::string appName_;
    // Touched only on queue_.
    sd_bus* bus_ = nullptr;
    std::map<std::string, std::uint32_t> shownIds_;
    std::optional<bool> bodyMarkup_;
    SerialQueue queue_;
};

}  // namespace pellory::platform
