#pragma once
// Which backend serves other programs' windows (accessibility, screens, the frontmost
// application), and why: noted once at start by whoever chooses the backends, read by the
// diagnostics.
#include <string>

namespace pellory::platform {

struct WindowBackendChoice {
    std::string backend;  // "X11", "sway IPC", "GNOME Shell extension", or "none"
    std::string reason;   // a sentence
    friend bool operator==(const WindowBackendChoice&, const WindowBackendChoice&) = default;
};

void noteWindowBackend(WindowBackendChoice choice);
// "none" with the reason that nothing chose one, until a choice is noted.
WindowBackendChoice windowBackend();

}  // namespace pellory::platform
