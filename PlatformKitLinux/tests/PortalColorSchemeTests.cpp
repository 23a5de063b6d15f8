// The settings portal's color-scheme, kept: a fake portal on a private bus answers the one read
// at start and emits SettingChanged; reads of the kept value never reach the bus.
#include <systemd/sd-bus.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKitLinux/desktop/PortalColorScheme.h"
#include "PlatformKitLinux/tests/FakeBusService.h"
#include "PlatformKitLinux/tests/FakeLogind.h"

namespace pellory::platform {
namespace {

using testing::FakeBusService;
using testing::PrivateBus;

constexpr const char* portalPath = "/org/freedesktop/portal/desktop";
constexpr const char* settingsInterface = "org.freedesktop.portal.Settings";

class FakeSettingsPortal {
public:
    explicit FakeSettingsPortal(const std::string& address)
        : service_(address, "org.freedesktop.portal.Desktop", portalPath,
                   [this](sd_bus_message* message) { return onCall(message); }) {}

    bool ready() const { return service_.ready(); }
    int reads() {
        return service_.locked([this] { return reads_; });
    }
    // Emits SettingChanged, then makes a round trip to the bus daemon, which has then passed the
    // signal on.
    void change(const char* space, const char* key, std::uint32_t value) {
        service_.onBus([&](sd_bus* bus) {
            if (std::string(space) == "org.freedesktop.appearance" && std::string(key) == "color-scheme")
                scheme_ = value;
            ASSERT_GE(sd_bus_emit_signal(bus, portalPath, settingsInterface, "SettingChanged", "ssv", space, key, "u",
                                         value),
                      0);
            sd_bus_message* reply = nullptr;
            ASSERT_GE(sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                         "GetId", nullptr, &reply, ""),
                      0);
            sd_bus_message_unref(reply);
        });
    }

private:
    int onCall(sd_bus_message* message) {
        if (!sd_bus_message_is_method_call(message, settingsInterface, "ReadOne")) return 0;
        ++reads_;
        return sd_bus_reply_method_return(message, "v", "u", scheme_);
    }

    int reads_ = 0;
    std::uint32_t scheme_ = 2;
    // Last: it serves until destroyed, and its calls reach the records above.
    FakeBusService service_;
};

// Asked once, off the main thread (a read there fails the test), then followed: the tray and the
// look read the kept value as often as they like without a call.
TEST(PortalColorScheme, IsAskedOnceAtStartThenFollowsTheSettingChangedSignal) {
    auto bus = PrivateBus::start();
    if (!bus) GTEST_SKIP() << PrivateBus::unavailable;
    ManualMainLoop main;
    FakeSettingsPortal portal(bus->address());
    ASSERT_TRUE(portal.ready());
    auto watcher = PortalColorSchemeWatcher::start(bus->address());
    int told = 0;
    ScopedConnection telling = watcher->changed.connect([&] { ++told; });

    watcher->waitUntilIdle();
    main.runUntilIdle();
    EXPECT_EQ(watcher->value(), std::optional<std::uint32_t>(2));
    EXPECT_EQ(told, 1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(watcher->value(), std::optional<std::uint32_t>(2));
    EXPECT_EQ(portal.reads(), 1);

    portal.change("org.freedesktop.appearance", "color-scheme", 1);
    watcher->waitUntilIdle();
    main.runUntilIdle();
    EXPECT_EQ(watcher->value(), std::optional<std::uint32_t>(1)) << "the desktop turned dark";
    EXPECT_EQ(told, 2);

    portal.change("org.freedesktop.appearance", "accent-color", 2);
    portal.change("org.gnome.desktop.interface", "color-scheme", 2);
    watcher->waitUntilIdle();
    main.runUntilIdle();
    EXPECT_EQ(watcher->value(), std::optional<std::uint32_t>(1)) << "other settings are not the scheme";
    EXPECT_EQ(told, 2);
    EXPECT_EQ(portal.reads(), 1);
}

TEST(PortalColorScheme, WithoutAPortalNothingIsKnownAndNothingIsTold) {
    auto bus = PrivateBus::start();
    if (!bus) GTEST_SKIP() << PrivateBus::unavailable;
    ManualMainLoop main;
    auto watcher = PortalColorSchemeWatcher::start(bus->address());
    int told = 0;
    ScopedConnection telling = watcher->changed.connect([&] { ++told; });
    watcher->waitUntilIdle();
    main.runUntilIdle();
    EXPECT_EQ(watcher->value(), std::nullopt);
    EXPECT_EQ(told, 0);
}

}  // namespace
}  // namespace pellory::platform
