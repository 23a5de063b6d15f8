#include "PlatformKitLinux/desktop/PortalColorScheme.h"

#include <systemd/sd-bus.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <utility>

#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/dispatch/MainThreadGuard.h"
#include "PlatformKit/dispatch/RunLoop.h"
#include "PlatformKitLinux/dbus/LoopedBus.h"

namespace pellory::platform {

namespace {

constexpr const char* portalName = "org.freedesktop.portal.Desktop";
constexpr const char* portalPath = "/org/freedesktop/portal/desktop";
constexpr const char* settingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* appearanceNamespace = "org.freedesktop.appearance";
constexpr const char* colorSchemeKey = "color-scheme";

// A portal reply is a variant that may hold another variant before the number.
std::optional<std::uint32_t> readVariantNumber(sd_bus_message* message) {
    for (int depth = 0; depth < 3; ++depth) {
        char type = 0;
        const char* contents = nullptr;
        if (sd_bus_message_peek_type(message, &type, &contents) <= 0) return std::nullopt;
        if (type == SD_BUS_TYPE_UINT32) {
            std::uint32_t value = 0;
            if (sd_bus_message_read_basic(message, SD_BUS_TYPE_UINT32, &value) < 0) return std::nullopt;
            return value;
        }
        if (type != SD_BUS_TYPE_VARIANT || sd_bus_message_enter_container(message, SD_BUS_TYPE_VARIANT, contents) < 0)
            return std::nullopt;
    }
    return std::nullopt;
}

// One short call that starts nothing; nothing when the portal does not answer.
std::optional<std::uint32_t> readPortalColorScheme(sd_bus* bus) {
    expectOffMainThread("Reading the settings portal's color-scheme");
    std::optional<std::uint32_t> result;
    // ReadOne is the current method; Read is what older portals offer.
    for (const char* method : {"ReadOne", "Read"}) {
        sd_bus_message* call = nullptr;
        sd_bus_message* reply = nullptr;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        if (sd_bus_message_new_method_call(bus, &call, portalName, portalPath, settingsInterface, method) >= 0 &&
            sd_bus_message_append(call, "ss", appearanceNamespace, colorSchemeKey) >= 0 &&
            sd_bus_message_set_auto_start(call, 0) >= 0 && sd_bus_call(bus, call, 250'000, &error, &reply) >= 0)
            result = readVariantNumber(reply);
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
        sd_bus_message_unref(call);
        if (result) break;
    }
    return result;
}

}  // namespace

// The connection belongs to the bus thread; the value is read from any thread.
struct PortalColorSchemeWatcher::Bus {
    explicit Bus(std::shared_ptr<RunLoop> loop) : connection(std::move(loop)) {}

    dbus::LoopedBus connection;
    std::weak_ptr<PortalColorSchemeWatcher> owner;
    mutable std::mutex mutex;
    std::optional<std::uint32_t> value;

    // On the bus thread: keeps the value, and tells the main thread when it moved.
    void take(std::optional<std::uint32_t> heard) {
        {
            std::lock_guard lock(mutex);
            if (heard == value) return;
            value = heard;
        }
        mainQueue().async([owner = owner] {
            if (auto watcher = owner.lock()) watcher->changed();
        });
    }

    void open(const std::optional<std::string>& address) {
        if (connection.open(address) != 0) return;
        connection.match(portalName, portalPath, settingsInterface, "SettingChanged", &Bus::onSettingChanged, this);
        take(readPortalColorScheme(connection.bus()));
        connection.serve();
    }

    static int onSettingChanged(sd_bus_message* message, void* userdata, sd_bus_error*) {
        const char* space = nullptr;
        const char* key = nullptr;
        if (sd_bus_message_read(message, "ss", &space, &key) < 0) return 0;
        if (std::strcmp(space, appearanceNamespace) != 0 || std::strcmp(key, colorSchemeKey) != 0) return 0;
        if (const auto value = readVariantNumber(message)) static_cast<Bus*>(userdata)->take(value);
        return 0;
    }
};

std::shared_ptr<PortalColorSchemeWatcher> PortalColorSchemeWatcher::start(std::optional<std::string> address) {
    std::shared_ptr<PortalColorSchemeWatcher> watcher(new PortalColorSchemeWatcher);
    auto bus = std::make_shared<Bus>(RunLoop::spawn("com.veskor.pellory.portal-settings", Qos::utility));
    bus->owner = watcher;
    bus->connection.loop().perform([bus, address = std::move(address)] { bus->open(address); });
    watcher->bus_ = std::move(bus);
    return watcher;
}

// Closed on its own thread, which ends with it; the main thread does not wait for that.
PortalColorSchemeWatcher::~PortalColorSchemeWatcher() { bus_->connection.endOnItsLoop(bus_); }

std::optional<std::uint32_t> PortalColorSchemeWatcher::value() const {
    std::lock_guard lock(bus_->mutex);
    return bus_->value;
}

void PortalColorSchemeWatcher::waitUntilIdle() { bus_->connection.waitUntilIdle(); }

}  // namespace pellory::platform
