#include "PlatformKitLinux/desktop/StatusNotifierWatch.h"

#include <systemd/sd-bus.h>

#include <cstring>
#include <functional>
#include <utility>

#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/dispatch/RunLoop.h"
#include "PlatformKit/log/Log.h"
#include "PlatformKitLinux/dbus/LoopedBus.h"

namespace pellory::platform {

namespace {

constexpr const char* watcherName = "org.kde.StatusNotifierWatcher";

const Logger& trayLog() {
    static const Logger logger("com.veskor.pellory", "tray");
    return logger;
}

}  // namespace

// The connection belongs to the watch's thread.
struct StatusNotifierWatch::Bus {
    explicit Bus(std::shared_ptr<RunLoop> loop) : connection(std::move(loop)) {}

    dbus::LoopedBus connection;
    std::function<void(bool)> told;  // on the watch's thread

    void open(const std::optional<std::string>& address) {
        if (const int error = connection.open(address); error != 0) {
            trayLog().error("The tray's watcher cannot be followed: the session bus could not be opened: {public}",
                            dbus::errnoText(-error));
            // Without a bus no tray can show the item.
            if (told) told(false);
            return;
        }
        connection.match("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                         &Bus::onOwnerChanged, this);
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        int owned = 0;
        if (sd_bus_call_method(connection.bus(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "NameHasOwner", &error, &reply, "s", watcherName) >= 0 &&
            sd_bus_message_read_basic(reply, SD_BUS_TYPE_BOOLEAN, &owned) > 0) {
            if (told) told(owned != 0);
        } else {
            trayLog().error("The bus did not say whether a tray's watcher runs: {public}",
                            error.message ? error.message : "no answer");
            if (told) told(false);
        }
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
        connection.serve();
    }

    static int onOwnerChanged(sd_bus_message* message, void* userdata, sd_bus_error*) {
        const char* name = nullptr;
        const char* before = nullptr;
        const char* after = nullptr;
        if (sd_bus_message_read(message, "sss", &name, &before, &after) < 0) return 0;
        if (std::strcmp(name, watcherName) != 0) return 0;
        if (auto* self = static_cast<Bus*>(userdata); self->told) self->told(after && *after);
        return 0;
    }
};

std::shared_ptr<StatusNotifierWatch> StatusNotifierWatch::follow(std::optional<std::string> busAddress) {
    std::shared_ptr<StatusNotifierWatch> made(new StatusNotifierWatch);
    made->alive_ = std::make_shared<StatusNotifierWatch*>(made.get());
    auto bus = std::make_shared<Bus>(RunLoop::spawn("com.veskor.pellory.tray-watch", Qos::utility));
    bus->told = [alive = std::weak_ptr<StatusNotifierWatch*>(made->alive_)](bool present) {
        mainQueue().async([alive, present] {
            if (const auto watch = alive.lock()) (*watch)->take(present);
        });
    };
    bus->connection.loop().perform([bus, address = std::move(busAddress)] { bus->open(address); });
    made->bus_ = std::move(bus);
    return made;
}

// Closed on its own thread, which ends with it; the caller does not wait for that.
StatusNotifierWatch::~StatusNotifierWatch() {
    bus_->connection.endOnItsLoop(bus_, [bus = bus_.get()] { bus->told = nullptr; });
}

void StatusNotifierWatch::take(bool present) {
    if (present_ == present) return;
    present_ = present;
    trayLog().info(present ? "A tray's watcher runs on the session bus: the tray shows Pellory's item."
                           : "No tray's watcher runs on the session bus: no tray shows Pellory's item.");
    changed();
}

}  // namespace pellory::platform
