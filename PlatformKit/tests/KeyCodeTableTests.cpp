#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <set>

#include "PlatformKit/keyboard/KeyCodeTable.h"

using namespace pellory::platform;

TEST(KeyCodeTable, IsABijectionOnItsEntries) {
    std::set<std::uint16_t> virtualCodes, linuxCodes;
    for (const auto& entry : KeyCodeTable::entries()) {
        EXPECT_TRUE(virtualCodes.insert(entry.virtualKeyCode).second) << entry.virtualKeyCode;
        EXPECT_TRUE(linuxCodes.insert(entry.linuxKeyCode).second) << entry.linuxKeyCode;
        EXPECT_LT(entry.virtualKeyCode, 128);
        EXPECT_LE(entry.linuxKeyCode, KEY_MAX);
        EXPECT_EQ(KeyCodeTable::linuxKeyCode(entry.virtualKeyCode), entry.linuxKeyCode);
        EXPECT_EQ(KeyCodeTable::virtualKeyCode(entry.linuxKeyCode), entry.virtualKeyCode);
    }
    for (std::uint32_t code = 0; code <= 0xFFFF; ++code) {
        const auto key = static_cast<std::uint16_t>(code);
        EXPECT_EQ(KeyCodeTable::linuxKeyCode(key).has_value(), virtualCodes.contains(key)) << code;
        EXPECT_EQ(KeyCodeTable::virtualKeyCode(key).has_value(), linuxCodes.contains(key)) << code;
    }
}

TEST(KeyCodeTable, WellKnownKeys) {
    struct Case {
        std::uint16_t virtualKeyCode;
        std::uint16_t linuxKeyCode;
    };
    const Case cases[] = {
        {0, KEY_A},           {1, KEY_S},          {6, KEY_Z},          {10, KEY_102ND},     {12, KEY_Q},
        {18, KEY_1},          {29, KEY_0},         {36, KEY_ENTER},     {42, KEY_BACKSLASH}, {48, KEY_TAB},
        {49, KEY_SPACE},      {50, KEY_GRAVE},     {51, KEY_BACKSPACE}, {53, KEY_ESC},       {54, KEY_RIGHTMETA},
        {55, KEY_LEFTMETA},   {56, KEY_LEFTSHIFT}, {57, KEY_CAPSLOCK},  {58, KEY_LEFTALT},   {59, KEY_LEFTCTRL},
        {60, KEY_RIGHTSHIFT}, {61, KEY_RIGHTALT},  {62, KEY_RIGHTCTRL}, {63, KEY_FN},        {64, KEY_F17},
        {65, KEY_KPDOT},      {71, KEY_NUMLOCK},   {76, KEY_KPENTER},   {82, KEY_KP0},       {89, KEY_KP7},
        {91, KEY_KP8},        {92, KEY_KP9},       {93, KEY_YEN},       {94, KEY_RO},        {96, KEY_F5},
        {111, KEY_F12},       {90, KEY_F20},       {115, KEY_HOME},     {116, KEY_PAGEUP},   {117, KEY_DELETE},
        {119, KEY_END},       {121, KEY_PAGEDOWN}, {122, KEY_F1},       {123, KEY_LEFT},     {124, KEY_RIGHT},
        {125, KEY_DOWN},      {126, KEY_UP},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KeyCodeTable::linuxKeyCode(c.virtualKeyCode), c.linuxKeyCode) << c.virtualKeyCode;
        EXPECT_EQ(KeyCodeTable::virtualKeyCode(c.linuxKeyCode), c.virtualKeyCode) << c.linuxKeyCode;
    }
    // Codes without a key on either side.
    for (std::uint16_t unused : {52, 66, 68, 70, 77, 108, 112, 127, 128, 0xFFFF})
        EXPECT_EQ(KeyCodeTable::linuxKeyCode(unused), std::nullopt) << unused;
    for (std::uint16_t unused : {KEY_RESERVED, KEY_SYSRQ, KEY_POWER, KEY_MAX})
        EXPECT_EQ(KeyCodeTable::virtualKeyCode(unused), std::nullopt) << unused;
}

TEST(KeyCodeTable, CoversTheStandardKeyboard) {
    // Every letter, digit, function key and keypad key has a partner.
    for (std::uint16_t code :
         {KEY_A,      KEY_Z,       KEY_M,          KEY_1,       KEY_0,       KEY_F1,    KEY_F2,  KEY_F3,  KEY_F4,
          KEY_F6,     KEY_F7,      KEY_F8,         KEY_F9,      KEY_F10,     KEY_F11,   KEY_F13, KEY_F14, KEY_F15,
          KEY_F16,    KEY_F18,     KEY_F19,        KEY_KP1,     KEY_KP2,     KEY_KP3,   KEY_KP4, KEY_KP5, KEY_KP6,
          KEY_KPPLUS, KEY_KPMINUS, KEY_KPASTERISK, KEY_KPSLASH, KEY_KPEQUAL, KEY_INSERT})
        EXPECT_TRUE(KeyCodeTable::virtualKeyCode(code).has_value()) << code;
    for (std::uint16_t code = 0; code <= 51; ++code) EXPECT_TRUE(KeyCodeTable::linuxKeyCode(code).has_value()) << code;
}

TEST(KeyCodeTable, KeysTheShellNames) {
    using KeyCodeTable::NamedKey;
    const struct {
        NamedKey key;
        std::uint16_t linuxKeyCode;
    } named[] = {
        {NamedKey::escape, KEY_ESC},
        {NamedKey::tab, KEY_TAB},
        {NamedKey::returnKey, KEY_ENTER},
        {NamedKey::keypadEnter, KEY_KPENTER},
        {NamedKey::forwardDelete, KEY_DELETE},
        {NamedKey::help, KEY_INSERT},
        {NamedKey::pageDown, KEY_PAGEDOWN},
        {NamedKey::upArrow, KEY_UP},
        {NamedKey::menu, KEY_COMPOSE},
        {NamedKey::numLock, KEY_NUMLOCK},
        {NamedKey::mute, KEY_MUTE},
        {NamedKey::keypadDecimal, KEY_KPDOT},
        {NamedKey::keypadDivide, KEY_KPSLASH},
        {NamedKey::keypadComma, KEY_KPCOMMA},
    };
    for (const auto& c : named)
        EXPECT_EQ(KeyCodeTable::linuxKeyCode(KeyCodeTable::virtualKeyCode(c.key)), c.linuxKeyCode)
            << static_cast<int>(c.key);

    const struct {
        int number;
        std::optional<std::uint16_t> linuxKeyCode;
    } functionKeys[] = {{1, KEY_F1}, {12, KEY_F12}, {13, KEY_F13}, {20, KEY_F20}, {0, {}}, {21, {}}, {-1, {}}};
    for (const auto& c : functionKeys) {
        const auto code = KeyCodeTable::functionKeyCode(c.number);
        EXPECT_EQ(code ? KeyCodeTable::linuxKeyCode(*code) : std::nullopt, c.linuxKeyCode) << c.number;
    }

    const struct {
        int digit;
        std::optional<std::uint16_t> linuxKeyCode;
    } keypadDigits[] = {{0, KEY_KP0}, {5, KEY_KP5}, {9, KEY_KP9}, {10, {}}, {-1, {}}};
    for (const auto& c : keypadDigits) {
        const auto code = KeyCodeTable::keypadDigitKeyCode(c.digit);
        EXPECT_EQ(code ? KeyCodeTable::linuxKeyCode(*code) : std::nullopt, c.linuxKeyCode) << c.digit;
    }
}

TEST(KeyCodeTable, KeyThatTypesACharacterOnTheUSLayout) {
    const struct {
        char32_t character;
        std::optional<std::uint16_t> linuxKeyCode;
    } cases[] = {
        // Letters of either case, digits, then punctuation unshifted and shifted.
        {U'A', KEY_A},
        {U'z', KEY_Z},
        {U'Q', KEY_Q},
        {U'0', KEY_0},
        {U'7', KEY_7},
        {U' ', KEY_SPACE},
        {U'-', KEY_MINUS},
        {U'_', KEY_MINUS},
        {U'[', KEY_LEFTBRACE},
        {U'}', KEY_RIGHTBRACE},
        {U'\\', KEY_BACKSLASH},
        {U'"', KEY_APOSTROPHE},
        {U'<', KEY_COMMA},
        {U'?', KEY_SLASH},
        {U'`', KEY_GRAVE},
        {U'~', KEY_GRAVE},
        {U'!', KEY_1},
        {U'@', KEY_2},
        {U'^', KEY_6},
        {U')', KEY_0},
        // Nothing for control characters or characters the US layout lacks.
        {U'\t', {}},
        {U'\n', {}},
        {U'\x7f', {}},
        {U'é', {}},
        {U'К', {}},
        {U'€', {}},
    };
    for (const auto& c : cases) {
        const auto code = KeyCodeTable::usLayoutKeyCode(c.character);
        EXPECT_EQ(code ? KeyCodeTable::linuxKeyCode(*code) : std::nullopt, c.linuxKeyCode)
            << static_cast<std::uint32_t>(c.character);
    }
}
