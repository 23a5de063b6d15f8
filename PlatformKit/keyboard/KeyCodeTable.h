#pragma once
// The one translation between the virtual key codes that shortcuts store (positions on the
// US-ANSI keyboard, ISO and JIS extras) and Linux input key codes (KEY_* of
// linux/input-event-codes.h; XKB keycodes are these plus 8). Each code has at most one partner.
#include <cstdint>
#include <optional>
#include <span>

namespace pellory::platform::KeyCodeTable {

struct Entry {
    std::uint16_t virtualKeyCode;
    std::uint16_t linuxKeyCode;

    friend bool operator==(const Entry&, const Entry&) = default;
};

// Every pair, ordered by virtual key code.
std::span<const Entry> entries();

std::optional<std::uint16_t> linuxKeyCode(std::uint16_t virtualKeyCode);
std::optional<std::uint16_t> virtualKeyCode(std::uint16_t linuxKeyCode);

}  // namespace pellory::platform::KeyCodeTable
