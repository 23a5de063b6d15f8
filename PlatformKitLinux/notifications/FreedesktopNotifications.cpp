#include "PlatformKitLinux/notifications/FreedesktopNotifications.h"
#include "PlatformKitLinux/dbus/Bus.h"

#include <systemd/sd-bus.h>

#include <cstring>
#include <utility>

namespace pellory::platform {

namespace {

using dbus::isMissingService;

constexpr const char* serverName = "org.freedesktop.Notifications";
constexpr const char* serverPath = "/org/freedesktop/Notifications";
constexpr const char* serverInterface = "org.freedesktop.Notifications";
constexpr std::uint64_t callTimeoutUsec = 5'000'000;
// The server's own default for how long a notification stays.
constexpr std::int32_t serverDefaultTimeout = -1;

}  // namespace

std::string escapedNotificationMarkup(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

FreedesktopNotifications::FreedesktopNotifications(std::optional<std::string> busAddress, std::string appName)
    : busAddress_(std::move(busAddress)), appName_(std::move(appName)), queue_("notifications") {}

FreedesktopNotifications::~FreedesktopNotifications() {
    queue_.sync([this] { dropConnection(); });
}

void FreedesktopNotifications::post(UserNotification notification, Completion completion) {
    queue_.async([this, notification = std::move(notification), completion = std::move(completion)] {
        auto failure = deliver(notification);
        if (completion) completion(std::move(failure));
    });
}

void FreedesktopNotifications::waitUntilPosted() {
    queue_.sync([] {});
}

sd_bus* FreedesktopNotifications::connection(std::string& error) {
    if (bus_ != nullptr) return bus_;
    auto [bus, result] = dbus::openBus(busAddress_, dbus::BusKind::user);
    if (result >= 0) result = sd_bus_set_method_call_timeout(bus, callTimeoutUsec);
    if (result < 0) {
        sd_bus_unref(bus);
        error =
            "The session bus could not be reached (" + dbus::errnoText(-result) + "), so no notification can be shown.";
        return nullptr;
    }
    bus_ = bus;
    return bus_;
}

void FreedesktopNotifications::dropConnection() {
    if (bus_ != nullptr) bus_ = sd_bus_flush_close_unref(bus_);
    bodyMarkup_.reset();
}

bool FreedesktopNotifications::readsBodyMarkup(sd_bus* bus) {
    if (bodyMarkup_) return *bodyMarkup_;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    bool markup = false;
    bool answered = sd_bus_call_method(bus, serverName, serverPath, serverInterface, "GetCapabilities", &error, &reply,
                                       "") >= 0 &&
                    sd_bus_message_enter_container(reply, SD_BUS_TYPE_ARRAY, "s") >= 0;
    const char* capability = nullptr;
    while (answered) {
        const int read = sd_bus_message_read_basic(reply, SD_BUS_TYPE_STRING, &capability);
        if (read < 0) answered = false;
        if (read <= 0) break;
        if (std::strcmp(capability, "body-markup") == 0) markup = true;
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    // A server that did not say is asked again by the next post; plain text meanwhile.
    if (answered) bodyMarkup_ = markup;
    return markup;
}

std::optional<NotificationError> FreedesktopNotifications::deliver(const UserNotification& notification) {
    std::string reason;
    sd_bus* bus = connection(reason);
    if (bus == nullptr) return NotificationError{reason};

    const std::string body =
        readsBodyMarkup(bus) ? escapedNotificationMarkup(notification.body) : notification.body;
    const auto shown = shownIds_.find(notification.identifier);
    const std::uint32_t replacesId = shown != shownIds_.end() ? shown->second : 0;
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int result = sd_bus_message_new_method_call(bus, &call, serverName, serverPath, serverInterface, "Notify");
    if (result >= 0)
        result = sd_bus_message_append(call, "susss", appName_.c_str(), replacesId, "", notification.title.c_str(),
                                       body.c_str());
    if (result >= 0) result = sd_bus_message_append(call, "as", 0);
    if (result >= 0) result = sd_bus_message_append(call, "a{sv}", 0);
    if (result >= 0) result = sd_bus_message_append(call, "i", serverDefaultTimeout);
    if (result >= 0) result = sd_bus_call(bus, call, 0, &error, &reply);
    sd_bus_message_unref(call);

    std::optional<NotificationError> failure;
    std::uint32_t id = 0;
    if (result < 0) {
        if (isMissingService(&error))
            reason = "No notification server runs on the session bus, so the notification was not shown.";
        else if (sd_bus_error_is_set(&error) && error.message != nullptr && *error.message != '\0')
            reason = std::string("The notification server refused the notification (") + error.message + ").";
        else
            reason = "The notification server did not answer (" + dbus::errnoText(-result) + ").";
        const bool answered = sd_bus_error_is_set(&error);
        failure = NotificationError{reason};
        // Another server may answer next time.
        bodyMarkup_.reset();
        // A broken connection is opened afresh next time; an answer leaves it usable.
        if (!answered || sd_bus_is_open(bus) <= 0) dropConnection();
    } else if (sd_bus_message_read(reply, "u", &id) >= 0) {
        shownIds_[notification.identifier] = id;
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    return failure;
}

}  // namespace pellory::platform
