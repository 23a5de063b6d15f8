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

// Keys that type no character (or a keypad one), by what they do. Help is the PC Insert key and
// menu the context-menu (compose) key, as in the table above.
enum class NamedKey {
    escape,
    tab,
    space,
    returnKey,
    backspace,
    forwardDelete,
    help,
    home,
    end,
    pageUp,
    pageDown,
    leftArrow,
    rightArrow,
    upArrow,
    downArrow,
    menu,
    numLock,
    volumeUp,
    volumeDown,
    mute,
    keypadDecimal,
    keypadMultiply,
    keypadPlus,
    keypadMinus,
    keypadDivide,
    keypadEquals,
    keypadComma,
    keypadEnter,
};

std::uint16_t virtualKeyCode(NamedKey key);
// F1 to F20; nothing for other numbers.
std::optional<std::uint16_t> functionKeyCode(int number);
// The keypad's 0 to 9; nothing for other digits.
std::optional<std::uint16_t> keypadDigitKeyCode(int digit);
// The key that types `character` on the US layout, shifted or not: letters of either case, digits,
// space and the ASCII punctuation. Nothing for any other character.
std::optional<std::uint16_t> usLayoutKeyCode(char32_t character);

}  // namespace pellory::platform::KeyCodeTable
