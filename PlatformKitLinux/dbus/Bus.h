#pragma once
// Opening a D-Bus connection the way every backend here does: the given address when a test or
// a launcher names one, else the user's or the system's bus.
#include <systemd/sd-bus.h>

#include <optional>
#include <string>

namespace pellory::platform::dbus {

enum class BusKind { user, system };

// The C library's description of an errno value ("No such file or directory").
std::string errnoText(int error);

// A started client connection, or the negative errno of the step that failed (nothing leaks).
struct OpenedBus {
    sd_bus* bus = nullptr;
    int error = 0;
};
OpenedBus openBus(const std::optional<std::string>& address, BusKind kind);

// Whether a call failed because nobody owns the service's name (no daemon), not by its answer.
bool isMissingService(const sd_bus_error* error);

// logind's manager object on the system bus.
inline constexpr const char* login1Name = "org.freedesktop.login1";
inline constexpr const char* login1Path = "/org/freedesktop/login1";
inline constexpr const char* login1Manager = "org.freedesktop.login1.Manager";

}  // namespace pellory::platform::dbus
