#include "PlatformKit/keyboard/KeyCodeTable.h"

#include <linux/input-event-codes.h>

#include <array>
#include <limits>

namespace pellory::platform::KeyCodeTable {

namespace {

constexpr std::array table{
    Entry{0, KEY_A},           Entry{1, KEY_S},           Entry{2, KEY_D},           Entry{3, KEY_F},
    Entry{4, KEY_H},           Entry{5, KEY_G},           Entry{6, KEY_Z},           Entry{7, KEY_X},
    Entry{8, KEY_C},           Entry{9, KEY_V},           Entry{10, KEY_102ND},  // ISO section: the extra key beside
                                                                                 // left shift
    Entry{11, KEY_B},          Entry{12, KEY_Q},          Entry{13, KEY_W},          Entry{14, KEY_E},
    Entry{15, KEY_R},          Entry{16, KEY_Y},          Entry{17, KEY_T},          Entry{18, KEY_1},
    Entry{19, KEY_2},          Entry{20, KEY_3},          Entry{21, KEY_4},          Entry{22, KEY_6},
    Entry{23, KEY_5},          Entry{24, KEY_EQUAL},      Entry{25, KEY_9},          Entry{26, KEY_7},
    Entry{27, KEY_MINUS},      Entry{28, KEY_8},          Entry{29, KEY_0},          Entry{30, KEY_RIGHTBRACE},
    Entry{31, KEY_O},          Entry{32, KEY_U},          Entry{33, KEY_LEFTBRACE},  Entry{34, KEY_I},
    Entry{35, KEY_P},          Entry{36, KEY_ENTER},      Entry{37, KEY_L},          Entry{38, KEY_J},
    Entry{39, KEY_APOSTROPHE}, Entry{40, KEY_K},          Entry{41, KEY_SEMICOLON},  Entry{42, KEY_BACKSLASH},
    Entry{43, KEY_COMMA},      Entry{44, KEY_SLASH},      Entry{45, KEY_N},          Entry{46, KEY_M},
    Entry{47, KEY_DOT},        Entry{48, KEY_TAB},        Entry{49, KEY_SPACE},      Entry{50, KEY_GRAVE},
    Entry{51, KEY_BACKSPACE},  Entry{53, KEY_ESC},        Entry{54, KEY_RIGHTMETA},  Entry{55, KEY_LEFTMETA},
    Entry{56, KEY_LEFTSHIFT},  Entry{57, KEY_CAPSLOCK},   Entry{58, KEY_LEFTALT},    Entry{59, KEY_LEFTCTRL},
    Entry{60, KEY_RIGHTSHIFT}, Entry{61, KEY_RIGHTALT},   Entry{62, KEY_RIGHTCTRL},  Entry{63, KEY_FN},
    Entry{64, KEY_F17},        Entry{65, KEY_KPDOT},      Entry{67, KEY_KPASTERISK}, Entry{69, KEY_KPPLUS},
    Entry{71, KEY_NUMLOCK},  // keypad Clear sits where PC keyboards have Num Lock and reports it
    Entry{72, KEY_VOLUMEUP},   Entry{73, KEY_VOLUMEDOWN}, Entry{74, KEY_MUTE},       Entry{75, KEY_KPSLASH},
    Entry{76, KEY_KPENTER},    Entry{78, KEY_KPMINUS},    Entry{79, KEY_F18},        Entry{80, KEY_F19},
    Entry{81, KEY_KPEQUAL},    Entry{82, KEY_KP0},        Entry{83, KEY_KP1},        Entry{84, KEY_KP2},
    Entry{85, KEY_KP3},        Entry{86, KEY_KP4},        Entry{87, KEY_KP5},        Entry{88, KEY_KP6},
    Entry{89, KEY_KP7},        Entry{90, KEY_F20},        Entry{91, KEY_KP8},        Entry{92, KEY_KP9},
    Entry{93, KEY_YEN},        Entry{94, KEY_RO},  // JIS underscore
    Entry{95, KEY_KPCOMMA},                        // JIS keypad comma
    Entry{96, KEY_F5},         Entry{97, KEY_F6},         Entry{98, KEY_F7},         Entry{99, KEY_F3},
    Entry{100, KEY_F8},        Entry{101, KEY_F9},        Entry{102, KEY_HANJA},  // JIS Eisu: the second language key
    Entry{103, KEY_F11},       Entry{104, KEY_HANGEUL},                           // JIS Kana: the first language key
    Entry{105, KEY_F13},       Entry{106, KEY_F16},       Entry{107, KEY_F14},       Entry{109, KEY_F10},
    Entry{110, KEY_COMPOSE},                                                       // the context-menu key
    Entry{111, KEY_F12},       Entry{113, KEY_F15},       Entry{114, KEY_INSERT},  // Help sits where PC keyboards have
                                                                                   // Insert and reports it
    Entry{115, KEY_HOME},      Entry{116, KEY_PAGEUP},    Entry{117, KEY_DELETE},    Entry{118, KEY_F4},
    Entry{119, KEY_END},       Entry{120, KEY_F2},        Entry{121, KEY_PAGEDOWN},  Entry{122, KEY_F1},
    Entry{123, KEY_LEFT},      Entry{124, KEY_RIGHT},     Entry{125, KEY_DOWN},      Entry{126, KEY_UP},
};

constexpr std::uint16_t none = std::numeric_limits<std::uint16_t>::max();

constexpr std::size_t linuxCodeLimit() {
    std::size_t limit = 0;
    for (const auto& entry : table)
        if (entry.linuxKeyCode >= limit) limit = entry.linuxKeyCode + 1u;
    return limit;
}

// Lookups run for every key event, so both directions are arrays indexed by code.
template <std::size_t size, class From, class To>
constexpr std::array<std::uint16_t, size> makeIndex(From from, To to) {
    std::array<std::uint16_t, size> index{};
    index.fill(none);
    for (const auto& entry : table) index[from(entry)] = to(entry);
    return index;
}

constexpr auto byVirtual =
    makeIndex<128>([](const Entry& e) { return e.virtualKeyCode; }, [](const Entry& e) { return e.linuxKeyCode; });
constexpr auto byLinux = makeIndex<linuxCodeLimit()>([](const Entry& e) { return e.linuxKeyCode; },
                                                     [](const Entry& e) { return e.virtualKeyCode; });

constexpr bool isOneToOne() {
    std::size_t virtualCount = 0, linuxCount = 0;
    for (auto code : byVirtual) virtualCount += code != none;
    for (auto code : byLinux) linuxCount += code != none;
    return virtualCount == table.size() && linuxCount == table.size();
}
static_assert(isOneToOne(), "a key code appears twice in the table");

std::optional<std::uint16_t> find(std::span<const std::uint16_t> index, std::uint16_t code) {
    if (code >= index.size() || index[code] == none) return std::nullopt;
    return index[code];
}

// The keys the shell reads by name or character, given in Linux codes and kept as virtual ones.
constexpr std::uint16_t virtualOf(std::uint16_t linuxKeyCode) {
    return linuxKeyCode < byLinux.size() ? byLinux[linuxKeyCode] : none;
}

template <std::size_t size>
constexpr std::array<std::uint16_t, size> virtualsOf(const std::uint16_t (&linuxKeyCodes)[size]) {
    std::array<std::uint16_t, size> codes{};
    for (std::size_t i = 0; i < size; ++i) codes[i] = virtualOf(linuxKeyCodes[i]);
    return codes;
}

template <std::size_t size>
constexpr bool allInTheTable(const std::array<std::uint16_t, size>& codes) {
    for (auto code : codes)
        if (code == none) return false;
    return true;
}

// In the order of NamedKey.
constexpr auto namedKeys = virtualsOf({
    KEY_ESC,        KEY_TAB,     KEY_SPACE,   KEY_ENTER,    KEY_BACKSPACE,  KEY_DELETE,  KEY_INSERT,
    KEY_HOME,       KEY_END,     KEY_PAGEUP,  KEY_PAGEDOWN, KEY_LEFT,       KEY_RIGHT,   KEY_UP,
    KEY_DOWN,       KEY_COMPOSE, KEY_NUMLOCK, KEY_VOLUMEUP, KEY_VOLUMEDOWN, KEY_MUTE,    KEY_KPDOT,
    KEY_KPASTERISK, KEY_KPPLUS,  KEY_KPMINUS, KEY_KPSLASH,  KEY_KPEQUAL,    KEY_KPCOMMA, KEY_KPENTER,
});
static_assert(namedKeys.size() == static_cast<std::size_t>(NamedKey::keypadEnter) + 1);
static_assert(allInTheTable(namedKeys), "a named key is missing from the table");

constexpr auto functionKeys = virtualsOf({
    KEY_F1,  KEY_F2,  KEY_F3,  KEY_F4,  KEY_F5,  KEY_F6,  KEY_F7,  KEY_F8,  KEY_F9,  KEY_F10,
    KEY_F11, KEY_F12, KEY_F13, KEY_F14, KEY_F15, KEY_F16, KEY_F17, KEY_F18, KEY_F19, KEY_F20,
});
static_assert(allInTheTable(functionKeys), "a function key is missing from the table");

constexpr auto keypadDigits = virtualsOf({
    KEY_KP0,
    KEY_KP1,
    KEY_KP2,
    KEY_KP3,
    KEY_KP4,
    KEY_KP5,
    KEY_KP6,
    KEY_KP7,
    KEY_KP8,
    KEY_KP9,
});
static_assert(allInTheTable(keypadDigits), "a keypad digit is missing from the table");

constexpr auto letters = virtualsOf({
    KEY_A, KEY_B, KEY_C, KEY_D, KEY_E, KEY_F, KEY_G, KEY_H, KEY_I, KEY_J, KEY_K, KEY_L, KEY_M,
    KEY_N, KEY_O, KEY_P, KEY_Q, KEY_R, KEY_S, KEY_T, KEY_U, KEY_V, KEY_W, KEY_X, KEY_Y, KEY_Z,
});
static_assert(allInTheTable(letters), "a letter is missing from the table");

constexpr auto digits = virtualsOf({
    KEY_0,
    KEY_1,
    KEY_2,
    KEY_3,
    KEY_4,
    KEY_5,
    KEY_6,
    KEY_7,
    KEY_8,
    KEY_9,
});
static_assert(allInTheTable(digits), "a digit is missing from the table");

// The rest of printable ASCII, from space to tilde, skipping the digits and letters.
constexpr std::optional<std::uint16_t> usPunctuationLinuxCode(char32_t character) {
    switch (character) {
    case U' ': return KEY_SPACE;
    case U'-':
    case U'_': return KEY_MINUS;
    case U'=':
    case U'+': return KEY_EQUAL;
    case U'[':
    case U'{': return KEY_LEFTBRACE;
    case U']':
    case U'}': return KEY_RIGHTBRACE;
    case U'\\':
    case U'|': return KEY_BACKSLASH;
    case U';':
    case U':': return KEY_SEMICOLON;
    case U'\'':
    case U'"': return KEY_APOSTROPHE;
    case U',':
    case U'<': return KEY_COMMA;
    case U'.':
    case U'>': return KEY_DOT;
    case U'/':
    case U'?': return KEY_SLASH;
    case U'`':
    case U'~': return KEY_GRAVE;
    case U'!': return KEY_1;
    case U'@': return KEY_2;
    case U'#': return KEY_3;
    case U'$': return KEY_4;
    case U'%': return KEY_5;
    case U'^': return KEY_6;
    case U'&': return KEY_7;
    case U'*': return KEY_8;
    case U'(': return KEY_9;
    case U')': return KEY_0;
    default: return std::nullopt;
    }
}

constexpr bool punctuationIsInTheTable() {
    for (char32_t character = U' '; character <= U'~'; ++character) {
        const auto code = usPunctuationLinuxCode(character);
        if (code && virtualOf(*code) == none) return false;
    }
    return true;
}
static_assert(punctuationIsInTheTable(), "a punctuation key is missing from the table");

}  // namespace

std::span<const Entry> entries() { return table; }

std::optional<std::uint16_t> linuxKeyCode(std::uint16_t virtualKeyCode) { return find(byVirtual, virtualKeyCode); }

std::optional<std::uint16_t> virtualKeyCode(std::uint16_t linuxKeyCode) { return find(byLinux, linuxKeyCode); }

std::uint16_t virtualKeyCode(NamedKey key) { return namedKeys.at(static_cast<std::size_t>(key)); }

std::optional<std::uint16_t> functionKeyCode(int number) {
    if (number < 1 || number > static_cast<int>(functionKeys.size())) return std::nullopt;
    return functionKeys[static_cast<std::size_t>(number - 1)];
}

std::optional<std::uint16_t> keypadDigitKeyCode(int digit) {
    if (digit < 0 || digit > 9) return std::nullopt;
    return keypadDigits[static_cast<std::size_t>(digit)];
}

std::optional<std::uint16_t> usLayoutKeyCode(char32_t character) {
    if (character >= U'A' && character <= U'Z') return letters[character - U'A'];
    if (character >= U'a' && character <= U'z') return letters[character - U'a'];
    if (character >= U'0' && character <= U'9') return digits[character - U'0'];
    const auto code = usPunctuationLinuxCode(character);
    if (!code) return std::nullopt;
    return virtualOf(*code);
}

}  // namespace pellory::platform::KeyCodeTable
