#pragma once
// Kernel input events as a device reports them, for the evdev tests.
#include <linux/input.h>

#include <cstdint>

namespace pellory::platform::evdev::inputevents {

inline input_event inputEvent(std::uint16_t type, std::uint16_t code, std::int32_t value) {
    input_event event{};
    event.type = type;
    event.code = code;
    event.value = value;
    return event;
}

inline input_event key(std::uint16_t code, std::int32_t value) { return inputEvent(EV_KEY, code, value); }
inline input_event rel(std::uint16_t code, std::int32_t value) { return inputEvent(EV_REL, code, value); }
inline input_event syn() { return inputEvent(EV_SYN, SYN_REPORT, 0); }

// The virtual key code of A, the key the tests press.
inline constexpr std::uint16_t vA = 0;

}  // namespace pellory::platform::evdev::inputevents
