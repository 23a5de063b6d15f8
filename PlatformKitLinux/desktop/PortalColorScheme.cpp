#include "PlatformKitLinux/desktop/PortalColorScheme.h"

#include <systemd/sd-bus.h>

namespace pellory::platform {

namespace {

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

}  // namespace

std::optional<std::uint32_t> readPortalColorScheme() {
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) return std::nullopt;
    std::optional<std::uint32_t> result;
    // ReadOne is the current method; Read is what older portals offer.
    for (const char* method : {"ReadOne", "Read"}) {
        sd_bus_message* call = nullptr;
        sd_bus_message* reply = nullptr;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        if (sd_bus_message_new_method_call(bus, &call, "org.freedesktop.portal.Desktop",
                                           "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
                                           method) >= 0 &&
            sd_bus_message_append(call, "ss", "org.freedesktop.appearance", "color-scheme") >= 0 &&
            sd_bus_message_set_auto_start(call, 0) >= 0 && sd_bus_call(bus, call, 250'000, &error, &reply) >= 0)
            result = readVariantNumber(reply);
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
        sd_bus_message_unref(call);
        if (result) break;
    }
    sd_bus_flush_close_unref(bus);
    return result;
}

}  // namespace pellory::platform
