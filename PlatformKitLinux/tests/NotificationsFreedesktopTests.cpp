// The notification backend against a fake notification server on a private bus.
#include <gtest/gtest.h>

#include <cerrno>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "PlatformKitLinux/notifications/FreedesktopNotifications.h"
#include "PlatformKitLinux/tests/FakeBusService.h"
#include "PlatformKitLinux/tests/FakeLogind.h"

namespace pellory::platform {
namespace {

using testing::PrivateBus;

// org.freedesktop.Notifications as far as Notify goes: it records each call and hands out ids
// the way servers do (a known replaces_id keeps its id, else the next one). With capabilities it
// answers GetCapabilities with them; without, it knows no such method.
class FakeNotificationServer {
public:
    struct Call {
        std::string appName;
        std::uint32_t replacesId = 0;
        std::string summary, body;
        std::uint32_t answeredId = 0;
    };

    explicit FakeNotificationServer(const std::string& address,
                                    std::optional<std::vector<std::string>> capabilities = std::nullopt)
        : capabilities_(std::move(capabilities)),
          service_(address, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                   [this](sd_bus_message* message) { return onCall(message); }) {}

    bool ready() const { return service_.ready(); }

    std::vector<Call> calls() {
        return service_.locked([this] { return calls_; });
    }

    int capabilityQuestions() {
        return service_.locked([this] { return capabilityQuestions_; });
    }

private:
    int onCall(sd_bus_message* message) {
        if (capabilities_ &&
            sd_bus_message_is_method_call(message, "org.freedesktop.Notifications", "GetCapabilities")) {
            ++capabilityQuestions_;
            sd_bus_message* reply = nullptr;
            int result = sd_bus_message_new_method_return(message, &reply);
            if (result >= 0) result = sd_bus_message_open_container(reply, SD_BUS_TYPE_ARRAY, "s");
            for (const auto& capability : *capabilities_)
                if (result >= 0) result = sd_bus_message_append_basic(reply, SD_BUS_TYPE_STRING, capability.c_str());
            if (result >= 0) result = sd_bus_message_close_container(reply);
            if (result >= 0) result = sd_bus_send(nullptr, reply, nullptr);
            sd_bus_message_unref(reply);
            return result < 0 ? result : 1;
        }
        if (!sd_bus_message_is_method_call(message, "org.freedesktop.Notifications", "Notify")) return 0;
        const char *appName = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
        Call call;
        if (sd_bus_message_read(message, "susss", &appName, &call.replacesId, &icon, &summary, &body) < 0)
            return -EINVAL;
        call.appName = appName;
        call.summary = summary;
        call.body = body;
        call.answeredId = call.replacesId != 0 ? call.replacesId : ++lastId_;
        calls_.push_back(call);
        return sd_bus_reply_method_return(message, "u", call.answeredId);
    }

    const std::optional<std::vector<std::string>> capabilities_;
    int capabilityQuestions_ = 0;
    std::vector<Call> calls_;
    std::uint32_t lastId_ = 0;
    // Last: it serves until destroyed, and its calls reach the records above.
    testing::FakeBusService service_;
};

std::optional<NotificationError> postAndWait(FreedesktopNotifications& notifications, UserNotification notification) {
    std::promise<std::optional<NotificationError>> answer;
    auto future = answer.get_future();
    notifications.post(std::move(notification),
                       [&answer](std::optional<NotificationError> error) { answer.set_value(std::move(error)); });
    return future.get();
}

TEST(FreedesktopNotifications, AnIdentifierStillShownIsReplacedAndOthersStandAlone) {
    auto bus = PrivateBus::start();
    if (!bus) GTEST_SKIP() << testing::PrivateBus::unavailable;
    FakeNotificationServer server(bus->address());
    ASSERT_TRUE(server.ready());
    FreedesktopNotifications notifications(bus->address());

    const std::vector<UserNotification> posts{
        {"net.firefox", "Firefox connected", "to example.org"},
        {"net.curl", "curl connected", "to example.net"},
        {"net.firefox", "Firefox connected", "to example.com"},
        {"4C1B", "Time for a break", "Focus finished."},
    };
    for (const auto& post : posts) EXPECT_EQ(postAndWait(notifications, post), std::nullopt) << post.identifier;

    const auto calls = server.calls();
    ASSERT_EQ(calls.size(), 4u);
    struct Expected {
        std::uint32_t replacesId;
        std::uint32_t shownAs;
    };
    const std::vector<Expected> expected{{0, 1}, {0, 2}, {1, 1}, {0, 3}};
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].appName, "Pellory");
        EXPECT_EQ(calls[i].summary, posts[i].title);
        EXPECT_EQ(calls[i].body, posts[i].body);
        EXPECT_EQ(calls[i].replacesId, expected[i].replacesId) << i;
        EXPECT_EQ(calls[i].answeredId, expected[i].shownAs) << i;
    }
}

// Program and host names are plain text: a server that reads markup in bodies gets them escaped
// (asked once), one that does not or does not say gets them as they are.
TEST(FreedesktopNotifications, BodiesAreEscapedExactlyForAServerThatReadsMarkup) {
    const UserNotification alert{"net.a", "<b>x</b> & co connected", "to <i>tom&jerry</i>.example.org > here"};
    struct Case {
        const char* server;
        std::optional<std::vector<std::string>> capabilities;
        std::string body;
    };
    for (const auto& c : {Case{"GNOME-like", std::vector<std::string>{"actions", "body", "body-markup", "persistence"},
                               "to &lt;i&gt;tom&amp;jerry&lt;/i&gt;.example.org &gt; here"},
                          Case{"plain", std::vector<std::string>{"body", "body-hyperlinks"}, alert.body},
                          Case{"silent", std::nullopt, alert.body}}) {
        SCOPED_TRACE(c.server);
        auto bus = PrivateBus::start();
        if (!bus) GTEST_SKIP() << testing::PrivateBus::unavailable;
        FakeNotificationServer server(bus->address(), c.capabilities);
        ASSERT_TRUE(server.ready());
        FreedesktopNotifications notifications(bus->address());
        EXPECT_EQ(postAndWait(notifications, alert), std::nullopt);
        EXPECT_EQ(postAndWait(notifications, alert), std::nullopt);
        const auto calls = server.calls();
        ASSERT_EQ(calls.size(), 2u);
        for (const auto& call : calls) {
            EXPECT_EQ(call.body, c.body);
            EXPECT_EQ(call.summary, alert.title);
        }
        if (c.capabilities) {
            EXPECT_EQ(server.capabilityQuestions(), 1);
        }
    }
}

TEST(FreedesktopNotifications, WithoutAServerAPostFailsWithASentenceAndTheNextOneStillGoes) {
    auto bus = PrivateBus::start();
    if (!bus) GTEST_SKIP() << testing::PrivateBus::unavailable;
    FreedesktopNotifications notifications(bus->address());

    const auto failure = postAndWait(notifications, {"a", "Back to work", "Short Break finished."});
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->description(),
              "No notification server runs on the session bus, so the notification was not shown.");

    FakeNotificationServer server(bus->address());
    ASSERT_TRUE(server.ready());
    EXPECT_EQ(postAndWait(notifications, {"b", "Back to work", "Long Break finished."}), std::nullopt);
    ASSERT_EQ(server.calls().size(), 1u);
    EXPECT_EQ(server.calls()[0].summary, "Back to work");
}

// The machine's own notification server (or any other service it installs) must not stand in for
// the fakes: the private bus can start nothing.
TEST(FreedesktopNotifications, ThePrivateBusStartsNoServiceOfTheMachine) {
    auto bus = PrivateBus::start();
    if (!bus) GTEST_SKIP() << testing::PrivateBus::unavailable;
    sd_bus* client = nullptr;
    ASSERT_GE(sd_bus_new(&client), 0);
    ASSERT_GE(sd_bus_set_address(client, bus->address().c_str()), 0);
    ASSERT_GE(sd_bus_set_bus_client(client, 1), 0);
    ASSERT_GE(sd_bus_start(client), 0);
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    ASSERT_GE(sd_bus_call_method(client, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                 "ListActivatableNames", &error, &reply, ""),
              0)
        << (error.message ? error.message : "");
    char** names = nullptr;
    ASSERT_GE(sd_bus_message_read_strv(reply, &names), 0);
    std::vector<std::string> activatable;
    for (char** name = names; name && *name; ++name) {
        activatable.emplace_back(*name);
        free(*name);
    }
    free(names);
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(client);
    EXPECT_EQ(activatable, std::vector<std::string>{"org.freedesktop.DBus"});
}

TEST(FreedesktopNotifications, AnUnreachableBusFailsEveryPostWithoutBlockingTheCaller) {
    FreedesktopNotifications notifications("unix:path=/nonexistent/pellory-test-bus");
    const auto failure = postAndWait(notifications, {"a", "Time for a break", "Focus finished."});
    ASSERT_TRUE(failure.has_value());
    EXPECT_TRUE(failure->description().starts_with("The session bus could not be reached (")) << failure->description();
}

}  // namespace
}  // namespace pellory::platform
