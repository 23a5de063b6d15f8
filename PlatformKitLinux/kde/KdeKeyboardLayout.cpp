#include "PlatformKitLinux/kde/KdeKeyboardLayout.h"

#include <systemd/sd-bus.h>

#include <cstring>
#include <mutex>
#include <utility>

#include "PlatformKit/dispatch/MainThreadGuard.h"
#include "PlatformKit/dispatch/RunLoop.h"
#include "PlatformKit/log/Log.h"
#include "PlatformKitLinux/dbus/LoopedBus.h"

namespace pellory::platform::kde {

namespace {

constexpr const char* keyboardName = "org.kde.keyboard";
constexpr const char* layoutsPath = "/Layouts";
constexpr const char* layoutsInterface = "org.kde.KeyboardLayouts";
// KWin answers from its own thread at once; a service that takes longer is not waited for.
constexpr std::uint64_t callTimeoutMicroseconds = 1'000'000;

const Logger& layoutLog() {
    static const Logger logger("com.veskor.pellory", "keyboard");
    return logger;
}

}  // namespace

// The connection belongs to the watcher's thread.
struct KdeKeyboardLayout::Bus {
    explicit Bus(std::shared_ptr<RunLoop> loop) : connection(std::move(loop)) {}

    dbus::LoopedBus connection;
    std::function<void(std::uint32_t)> told;
    mutable std::mutex mutex;
    std::vector<std::string> names;

    void open(const std::optional<std::string>& address) {
        if (const int error = connection.open(address); error != 0) {
            layoutLog().error(
                "KDE's keyboard layouts cannot be followed: the session bus could not be opened: {public}",
                dbus::errnoText(-error));
            return;
        }
        connection.match(keyboardName, layoutsPath, layoutsInterface, "layoutChanged", &Bus::onLayoutChanged, this);
        connection.match(keyboardName, layoutsPath, layoutsInterface, "layoutListChanged", &Bus::onListChanged, this);
        // KWin serves the layouts only while more than one is configured.
        connection.match("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                         &Bus::onOwnerChanged, this);
        read();
        connection.serve();
    }

    // The list and the active layout, asked of the service; nothing happens where none runs.
    void read() {
        expectOffMainThread("Reading KDE's keyboard layouts");
        readNames();
        sd_bus* bus = connection.bus();
        sd_bus_message* call = nullptr;
        sd_bus_message* reply = nullptr;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        std::uint32_t index = 0;
        const bool answered =
            sd_bus_message_new_method_call(bus, &call, keyboardName, layoutsPath, layoutsInterface, "getLayout") >= 0 &&
            sd_bus_message_set_auto_start(call, 0) >= 0 &&
            sd_bus_call(bus, call, callTimeoutMicroseconds, &error, &reply) >= 0 &&
            sd_bus_message_read_basic(reply, SD_BUS_TYPE_UINT32, &index) > 0;
        if (!answered && !dbus::isMissingService(&error) && sd_bus_error_is_set(&error))
            layoutLog().error("KDE's keyboard service did not tell its active layout: {public}",
                              error.message ? error.message : error.name);
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
        sd_bus_message_unref(call);
        if (answered) take(index);
    }

    void readNames() {
        sd_bus* bus = connection.bus();
        sd_bus_message* call = nullptr;
        sd_bus_message* reply = nullptr;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        std::vector<std::string> listed;
        bool whole = false;
        if (sd_bus_message_new_method_call(bus, &call, keyboardName, layoutsPath, layoutsInterface, "getLayoutsList") >=
                0 &&
            sd_bus_message_set_auto_start(call, 0) >= 0 &&
            sd_bus_call(bus, call, callTimeoutMicroseconds, &error, &reply) >= 0 &&
            sd_bus_message_enter_container(reply, SD_BUS_TYPE_ARRAY, "(sss)") > 0) {
            const char* shortName = nullptr;
            const char* displayName = nullptr;
            const char* longName = nullptr;
            int read = 0;
            // A layout or two; a list longer than any keymap holds is cut.
            while (listed.size() < 64 &&
                   (read = sd_bus_message_read(reply, "(sss)", &shortName, &displayName, &longName)) > 0)
                listed.emplace_back(shortName);
            whole = read >= 0;
        }
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
        sd_bus_message_unref(call);
        std::lock_guard lock(mutex);
        names = whole ? std::move(listed) : std::vector<std::string>{};
    }

    void take(std::uint32_t index) {
        {
            std::lock_guard lock(mutex);
            // An index the list does not have names no layout of the keymap either.
            if (!names.empty() && index >= names.size()) return;
        }
        if (told) told(index);
    }

    static int onLayoutChanged(sd_bus_message* message, void* userdata, sd_bus_error*) {
        std::uint32_t index = 0;
        if (sd_bus_message_read_basic(message, SD_BUS_TYPE_UINT32, &index) > 0)
            static_cast<Bus*>(userdata)->take(index);
        return 0;
    }
    static int onListChanged(sd_bus_message*, void* userdata, sd_bus_error*) {
        static_cast<Bus*>(userdata)->read();
        return 0;
    }
    static int onOwnerChanged(sd_bus_message* message, void* userdata, sd_bus_error*) {
        const char* name = nullptr;
        const char* before = nullptr;
        const char* after = nullptr;
        if (sd_bus_message_read(message, "sss", &name, &before, &after) < 0) return 0;
        if (std::strcmp(name, keyboardName) != 0) return 0;
        auto* self = static_cast<Bus*>(userdata);
        if (after && *after) {
            self->read();
        } else {
            std::lock_guard lock(self->mutex);
            self->names.clear();
        }
        return 0;
    }
};

std::shared_ptr<KdeKeyboardLayout> KdeKeyboardLayout::follow(std::optional<std::string> busAddress,
                                                             std::function<void(std::uint32_t index)> told) {
    std::shared_ptr<KdeKeyboardLayout> made(new KdeKeyboardLayout);
    auto bus = std::make_shared<Bus>(RunLoop::spawn("com.veskor.pellory.kde-keyboard", Qos::utility));
    bus->told = std::move(told);
    bus->connection.loop().perform([bus, address = std::move(busAddress)] { bus->open(address); });
    made->bus_ = std::move(bus);
    return made;
}

// Closed on its own thread, which ends with it; the caller does not wait for that.
KdeKeyboardLayout::~KdeKeyboardLayout() {
    bus_->connection.endOnItsLoop(bus_, [bus = bus_.get()] { bus->told = nullptr; });
}

std::vector<std::string> KdeKeyboardLayout::layoutNames() const {
    std::lock_guard lock(bus_->mutex);
    return bus_->names;
}

void KdeKeyboardLayout::waitUntilIdle() { bus_->connection.waitUntilIdle(); }

}  // namespace pellory::platform::kde
