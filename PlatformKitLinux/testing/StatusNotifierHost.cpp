// The least a desktop's tray host does, for the tests of sessions that have none (KWin without
// Plasma's shell): owns the status-notifier watcher's name on the session bus, says a host is
// registered, and keeps the items that register. Prints "watching" once it owns the name, and
// "registered <service>" for each item, then runs until it is ended.
#include <systemd/sd-bus.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* watcherPath = "/StatusNotifierWatcher";
constexpr const char* watcherInterface = "org.kde.StatusNotifierWatcher";

std::vector<std::string> items;

int registerItem(sd_bus_message* message, void*, sd_bus_error*) {
    const char* service = nullptr;
    const int read = sd_bus_message_read(message, "s", &service);
    if (read < 0) return read;
    // Kept as "<service><path>": an item may name its object path alone, its service being then
    // the caller, or its service alone, at the usual path.
    std::string name = service;
    name =
        name.starts_with('/') ? std::string(sd_bus_message_get_sender(message)) + name : name + "/StatusNotifierItem";
    items.push_back(name);
    std::printf("registered %s\n", name.c_str());
    std::fflush(stdout);
    sd_bus_emit_signal(sd_bus_message_get_bus(message), watcherPath, watcherInterface, "StatusNotifierItemRegistered",
                       "s", name.c_str());
    return sd_bus_reply_method_return(message, "");
}

int registerHost(sd_bus_message* message, void*, sd_bus_error*) { return sd_bus_reply_method_return(message, ""); }

int registeredItems(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    int result = sd_bus_message_open_container(reply, 'a', "s");
    for (const auto& item : items)
        if (result >= 0) result = sd_bus_message_append(reply, "s", item.c_str());
    return result < 0 ? result : sd_bus_message_close_container(reply);
}

int hostRegistered(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "b", 1);
}

int protocolVersion(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "i", 0);
}

const sd_bus_vtable watcherTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", registerItem, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("RegisterStatusNotifierHost", "s", "", registerHost, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_PROPERTY("RegisteredStatusNotifierItems", "as", registeredItems, 0, 0),
    SD_BUS_PROPERTY("IsStatusNotifierHostRegistered", "b", hostRegistered, 0, 0),
    SD_BUS_PROPERTY("ProtocolVersion", "i", protocolVersion, 0, 0),
    SD_BUS_SIGNAL("StatusNotifierItemRegistered", "s", 0),
    SD_BUS_SIGNAL("StatusNotifierItemUnregistered", "s", 0),
    SD_BUS_SIGNAL("StatusNotifierHostRegistered", "", 0),
    SD_BUS_VTABLE_END,
};

}  // namespace

int main() {
    sd_bus* bus = nullptr;
    int result = sd_bus_open_user(&bus);
    if (result >= 0)
        result = sd_bus_add_object_vtable(bus, nullptr, watcherPath, watcherInterface, watcherTable, nullptr);
    if (result >= 0) result = sd_bus_request_name(bus, watcherInterface, 0);
    if (result < 0) {
        std::printf("unavailable: The test's tray host could not own its name on the session bus (%s).\n",
                    std::strerror(-result));
        return 3;
    }
    std::printf("watching\n");
    std::fflush(stdout);
    for (;;) {
        result = sd_bus_process(bus, nullptr);
        if (result < 0) return 4;
        if (result > 0) continue;
        if (sd_bus_wait(bus, UINT64_MAX) < 0) return 4;
    }
}
