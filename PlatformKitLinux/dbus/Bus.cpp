#include "PlatformKitLinux/dbus/Bus.h"

#include <cstring>

namespace pellory::platform::dbus {

std::string errnoText(int error) {
    const char* text = ::strerrordesc_np(error);
    return text != nullptr ? text : "error " + std::to_string(error);
}

OpenedBus openBus(const std::optional<std::string>& address, BusKind kind) {
    sd_bus* bus = nullptr;
    int result = 0;
    if (address) {
        result = sd_bus_new(&bus);
        if (result >= 0) result = sd_bus_set_address(bus, address->c_str());
        if (result >= 0) result = sd_bus_set_bus_client(bus, 1);
        if (result >= 0) result = sd_bus_start(bus);
    } else {
        result = kind == BusKind::user ? sd_bus_open_user(&bus) : sd_bus_open_system(&bus);
    }
    if (result < 0) {
        sd_bus_unref(bus);
        return {nullptr, result};
    }
    return {bus, 0};
}

bool isMissingService(const sd_bus_error* error) {
    return sd_bus_error_has_name(error, SD_BUS_ERROR_SERVICE_UNKNOWN) ||
           sd_bus_error_has_name(error, SD_BUS_ERROR_NAME_HAS_NO_OWNER);
}

}  // namespace pellory::platform::dbus
