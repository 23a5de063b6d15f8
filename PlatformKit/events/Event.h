#pragma once
// One input event as taps see it, with the platform's own event-type numbers, virtual key codes
// and modifier-flag values, so stored masks and flags mean the same everywhere.
#include <cstdint>

#include "PlatformKit/foundation/Geometry.h"

namespace pellory::platform {

using EventType = std::uint32_t;

namespace EventTypes {
inline constexpr EventType nullEvent = 0;
inline constexpr EventType leftMouseDown = 1;
inline constexpr EventType leftMouseUp = 2;
inline constexpr EventType rightMouseDown = 3;
inline constexpr EventType rightMouseUp = 4;
inline constexpr EventType mouseMoved = 5;
inline constexpr EventType leftMouseDragged = 6;
inline constexpr EventType rightMouseDragged = 7;
inline constexpr EventType keyDown = 10;
inline constexpr EventType keyUp = 11;
inline constexpr EventType flagsChanged = 12;
inline constexpr EventType scrollWheel = 22;
inline constexpr EventType otherMouseDown = 25;
inline constexpr EventType otherMouseUp = 26;
inline constexpr EventType otherMouseDragged = 27;
// Not input: what a tap's callback is told when the system switched the tap off.
inline constexpr EventType tapDisabledByTimeout = 0xFFFFFFFE;
inline constexpr EventType tapDisabledByUserInput = 0xFFFFFFFF;
}  // namespace EventTypes

namespace ModifierFlags {
inline constexpr std::uint64_t capsLock = 0x10000;
inline constexpr std::uint64_t shift = 0x20000;
inline constexpr std::uint64_t control = 0x40000;
inline constexpr std::uint64_t option = 0x80000;
inline constexpr std::uint64_t command = 0x100000;
inline constexpr std::uint64_t function = 0x800000;
}  // namespace ModifierFlags

// The bit of `type` in an event mask; types beyond the mask's 64 bits (the two tap-disabled
// notifications) have none.
constexpr std::uint64_t maskBit(EventType type) { return type < 64 ? std::uint64_t{1} << type : 0; }

struct Event {
    EventType type = EventTypes::nullEvent;
    std::uint16_t keyCode = 0;  // virtual key code, for key events
    std::uint64_t flags = 0;    // ModifierFlags held when the event happened
    Point location;             // pointer position in accessibility space (origin top-left, y down)
    // Set by whoever posted the event; ordinary input leaves it at 0.
    std::int64_t sourceUserData = 0;
    bool isAutorepeat = false;    // a key-down repeated by holding the key
    std::int64_t clickState = 0;  // 1 for a single click, 2 for a double click ...

    friend bool operator==(const Event&, const Event&) = default;
};

}  // namespace pellory::platform
