#include "PlatformKitLinux/kde/KeySequence.h"

#include <charconv>
#include <map>
#include <string_view>
#include <utility>

#include "PlatformKit/keyboard/KeyCodeTable.h"

namespace pellory::platform::kde {

namespace {

constexpr int qtShiftBit = 0x02000000;
constexpr int qtControlBit = 0x04000000;
constexpr int qtAltBit = 0x08000000;
constexpr int qtMetaBit = 0x10000000;
constexpr int qtKeypadBit = 0x20000000;

struct KdeQtKey {
    int code = 0;
    std::string name;
};

const std::map<std::uint16_t, KdeQtKey>& kdeQtKeys() {
    static const auto keys = [] {
        std::map<std::uint16_t, KdeQtKey> table;
        for (const char c : std::string_view("abcdefghijklmnopqrstuvwxyz0123456789-=[]\\;',./`")) {
            const auto code = KeyCodeTable::usLayoutKeyCode(static_cast<char32_t>(c));
            const char upper = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
            if (code) table[*code] = {upper, std::string(1, upper)};
        }
        using enum KeyCodeTable::NamedKey;
        const std::pair<KeyCodeTable::NamedKey, KdeQtKey> named[] = {
            {space, {0x20, "Space"}},
            {escape, {0x01000000, "Esc"}},
            {tab, {0x01000001, "Tab"}},
            {backspace, {0x01000003, "Backspace"}},
            {returnKey, {0x01000004, "Return"}},
            {help, {0x01000006, "Ins"}},
            {forwardDelete, {0x01000007, "Del"}},
            {home, {0x01000010, "Home"}},
            {end, {0x01000011, "End"}},
            {leftArrow, {0x01000012, "Left"}},
            {upArrow, {0x01000013, "Up"}},
            {rightArrow, {0x01000014, "Right"}},
            {downArrow, {0x01000015, "Down"}},
            {pageUp, {0x01000016, "PgUp"}},
            {pageDown, {0x01000017, "PgDown"}},
            {numLock, {0x01000025, "Num Lock"}},
            {menu, {0x01000055, "Menu"}},
            {volumeDown, {0x01000070, "Volume Down"}},
            {mute, {0x01000071, "Volume Mute"}},
            {volumeUp, {0x01000072, "Volume Up"}},
            {keypadEnter, {qtKeypadBit | 0x01000005, "Num+Enter"}},
            {keypadDecimal, {qtKeypadBit | '.', "Num+."}},
            {keypadMultiply, {qtKeypadBit | '*', "Num+*"}},
            {keypadPlus, {qtKeypadBit | '+', "Num++"}},
            {keypadMinus, {qtKeypadBit | '-', "Num+-"}},
            {keypadDivide, {qtKeypadBit | '/', "Num+/"}},
            {keypadEquals, {qtKeypadBit | '=', "Num+="}},
            {keypadComma, {qtKeypadBit | ',', "Num+,"}},
        };
        for (const auto& [key, qt] : named) table[KeyCodeTable::virtualKeyCode(key)] = qt;
        for (int number = 1; number <= 20; ++number)
            if (const auto code = KeyCodeTable::functionKeyCode(number))
                table[*code] = {0x01000030 + number - 1, "F" + std::to_string(number)};
        for (int digit = 0; digit <= 9; ++digit)
            if (const auto code = KeyCodeTable::keypadDigitKeyCode(digit))
                table[*code] = {qtKeypadBit | ('0' + digit), "Num+" + std::to_string(digit)};
        return table;
    }();
    return keys;
}

}  // namespace

std::optional<KeySequence> keySequence(const Swallowable::KeyCombination& combination) {
    if (combination.flags & ModifierFlags::function) return std::nullopt;
    const auto found = kdeQtKeys().find(combination.keyCode);
    if (found == kdeQtKeys().end()) return std::nullopt;
    KeySequence sequence{found->second.code, {}};
    const std::pair<std::uint64_t, std::pair<int, const char*>> modifiers[] = {
        {ModifierFlags::command, {qtMetaBit, "Meta+"}},
        {ModifierFlags::control, {qtControlBit, "Ctrl+"}},
        {ModifierFlags::option, {qtAltBit, "Alt+"}},
        {ModifierFlags::shift, {qtShiftBit, "Shift+"}},
    };
    for (const auto& [flag, qt] : modifiers)
        if (combination.flags & flag) {
            sequence.key |= qt.first;
            sequence.text += qt.second;
        }
    sequence.text += found->second.name;
    return sequence;
}

std::string actionName(const Swallowable::KeyCombination& combination) {
    return "key-" + std::to_string(combination.keyCode) + "-" +
           std::to_string(combination.flags & combinationFlagsMask);
}

std::optional<Swallowable::KeyCombination> combinationOfAction(const std::string& action) {
    constexpr std::string_view prefix = "key-";
    if (!action.starts_with(prefix)) return std::nullopt;
    const auto dash = action.find('-', prefix.size());
    if (dash == std::string::npos) return std::nullopt;
    Swallowable::KeyCombination combination;
    const char* first = action.data() + prefix.size();
    const char* middle = action.data() + dash;
    const char* last = action.data() + action.size();
    const auto key = std::from_chars(first, middle, combination.keyCode);
    const auto flags = std::from_chars(middle + 1, last, combination.flags);
    if (key.ec != std::errc() || key.ptr != middle || flags.ec != std::errc() || flags.ptr != last)
        return std::nullopt;
    if (combination.flags & ~combinationFlagsMask) return std::nullopt;
    return combination;
}

}  // namespace pellory::platform::kde
