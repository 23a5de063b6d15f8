// A pointer of the tests' own on a wlroots compositor (sway), through its virtual pointer: moves to
// each point in turn over an output of the size given, and holds still there. Arguments:
//   <width>x<height> <step> [<step> ...]
// where a step is <x>,<y> (a move there) or "click" (the left button pressed and let go where the
// pointer stands). Prints "at <x>,<y>" or "clicked" once the compositor has taken each step, then
// waits for SIGUSR1 before the next; after the last it stays (so the seat keeps its pointer) until
// it is ended. Prints "unavailable: <sentence>" (exit 3) where the compositor offers no virtual
// pointer.
#include <linux/input-event-codes.h>
#include <signal.h>
#include <wayland-client.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"
// The protocol's client code, compiled as C++ after its header, whose declarations give the
// interface tables their C linkage.
#include "wlr-virtual-pointer-unstable-v1-protocol.c"

namespace {

struct Globals {
    wl_seat* seat = nullptr;
    zwlr_virtual_pointer_manager_v1* manager = nullptr;
};

void announced(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
    auto* globals = static_cast<Globals*>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !globals->seat)
        globals->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0)
        globals->manager = static_cast<zwlr_virtual_pointer_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
}

void removed(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener registryListener{announced, removed};

bool readPair(const char* text, char separator, unsigned& first, unsigned& second) {
    char* end = nullptr;
    first = static_cast<unsigned>(std::strtoul(text, &end, 10));
    if (end == text || *end != separator) return false;
    const char* rest = end + 1;
    second = static_cast<unsigned>(std::strtoul(rest, &end, 10));
    return end != rest && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
    unsigned width = 0, height = 0;
    if (argc < 3 || !readPair(argv[1], 'x', width, height) || width == 0 || height == 0) return 2;
    // The signals are taken by sigwait, never by a handler.
    sigset_t waited;
    sigemptyset(&waited);
    sigaddset(&waited, SIGUSR1);
    sigprocmask(SIG_BLOCK, &waited, nullptr);

    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        std::printf("unavailable: No Wayland compositor answered.\n");
        return 3;
    }
    Globals globals;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, &globals);
    wl_display_roundtrip(display);
    if (!globals.manager) {
        std::printf("unavailable: The compositor offers no virtual pointer.\n");
        return 3;
    }
    auto* pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(globals.manager, globals.seat);
    std::uint32_t time = 0;
    for (int i = 2; i < argc; ++i) {
        unsigned x = 0, y = 0;
        if (std::strcmp(argv[i], "click") == 0) {
            for (const auto state : {WL_POINTER_BUTTON_STATE_PRESSED, WL_POINTER_BUTTON_STATE_RELEASED}) {
                zwlr_virtual_pointer_v1_button(pointer, time += 10, BTN_LEFT, state);
                zwlr_virtual_pointer_v1_frame(pointer);
            }
            if (wl_display_roundtrip(display) < 0) return 4;
            std::printf("clicked\n");
        } else {
            if (!readPair(argv[i], ',', x, y)) return 2;
            zwlr_virtual_pointer_v1_motion_absolute(pointer, time += 10, x, y, width, height);
            zwlr_virtual_pointer_v1_frame(pointer);
            if (wl_display_roundtrip(display) < 0) return 4;
            std::printf("at %u,%u\n", x, y);
        }
        std::fflush(stdout);
        if (i + 1 < argc) {
            int signal = 0;
            sigwait(&waited, &signal);
        }
    }
    // Held until ended: the seat loses its pointer when this one goes.
    while (wl_display_dispatch(display) >= 0) {}
    return 0;
}
