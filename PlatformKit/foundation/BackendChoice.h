#pragma once
// Which backend serves each of the services that differ between sessions, and why: noted once at
// start by whoever chooses the backends, read by the diagnostics.
#include <array>
#include <string>
#include <string_view>
#include <utility>

namespace pellory::platform {

enum class Service { windows, shortcuts, keystrokes, clipboard };
inline constexpr std::array allServices{Service::windows, Service::shortcuts, Service::keystrokes, Service::clipboard};

// "windows", "shortcuts", "keystrokes", "clipboard".
std::string_view name(Service service);

struct BackendChoice {
    std::string backend;  // e.g. "X11", "sway bindings", "unavailable", "none"
    std::string reason;   // a sentence
    friend bool operator==(const BackendChoice&, const BackendChoice&) = default;
};

void noteBackend(Service service, BackendChoice choice);
// "none" with the reason that nothing chose one, until a choice is noted.
BackendChoice backendChoice(Service service);

// Other programs' windows (accessibility, screens, the frontmost application).
inline void noteWindowBackend(BackendChoice choice) { noteBackend(Service::windows, std::move(choice)); }
inline BackendChoice windowBackend() { return backendChoice(Service::windows); }

}  // namespace pellory::platform
