#include "PlatformKitLinux/x11/GrabSet.h"

#include <algorithm>
#include <iterator>

#include "PlatformKit/keyboard/KeyCodeTable.h"

namespace pellory::platform::x11 {

namespace {

// X keycodes are the kernel's key codes plus 8, and fit a byte.
std::optional<xcb_keycode_t> xKeycode(std::uint16_t virtualKeyCode) {
    const auto linux = KeyCodeTable::linuxKeyCode(virtualKeyCode);
    if (!linux || *linux + 8 > 255) return std::nullopt;
    return static_cast<xcb_keycode_t>(*linux + 8);
}

// Every combination of the lock bits that are mapped, none included.
std::vector<std::uint16_t> lockVariants(const ModifierBits& bits) {
    std::vector<std::uint16_t> distinct;
    for (auto lock : {bits.capsLock, bits.numLock, bits.scrollLock})
        if (lock && std::ranges::find(distinct, lock) == distinct.end()) distinct.push_back(lock);
    std::vector<std::uint16_t> variants;
    for (unsigned subset = 0; subset < (1u << distinct.size()); ++subset) {
        std::uint16_t variant = 0;
        for (std::size_t i = 0; i < distinct.size(); ++i)
            if (subset & (1u << i)) variant |= distinct[i];
        variants.push_back(variant);
    }
    return variants;
}

template <class T>
std::vector<T> difference(const std::set<T>& from, const std::set<T>& without) {
    std::vector<T> result;
    std::ranges::set_difference(from, without, std::back_inserter(result));
    return result;
}

}  // namespace

std::uint64_t flagsFromState(std::uint16_t state, const ModifierBits& bits) {
    std::uint64_t flags = 0;
    if (state & bits.shift) flags |= ModifierFlags::shift;
    if (state & bits.control) flags |= ModifierFlags::control;
    if (bits.option && (state & bits.option)) flags |= ModifierFlags::option;
    if (bits.command && (state & bits.command)) flags |= ModifierFlags::command;
    if (bits.capsLock && (state & bits.capsLock)) flags |= ModifierFlags::capsLock;
    return flags;
}

std::optional<std::uint16_t> stateFromFlags(std::uint64_t flags, const ModifierBits& bits) {
    std::uint16_t state = 0;
    const struct {
        std::uint64_t flag;
        std::uint16_t bit;
    } pairs[] = {{ModifierFlags::shift, bits.shift},
                 {ModifierFlags::control, bits.control},
                 {ModifierFlags::option, bits.option},
                 {ModifierFlags::command, bits.command},
                 {ModifierFlags::function, 0}};
    for (const auto& pair : pairs) {
        if (!(flags & pair.flag)) continue;
        if (!pair.bit) return std::nullopt;
        state |= pair.bit;
    }
    return state;
}

std::optional<KeyGrab> grabOf(const Swallowable::KeyCombination& combination, const ModifierBits& bits) {
    const auto keycode = xKeycode(combination.keyCode);
    const auto state = stateFromFlags(combination.flags & combinationFlagsMask, bits);
    // A combination that needs a lock bit as a modifier could never be told apart.
    if (!keycode || !state || (*state & bits.locks())) return std::nullopt;
    return KeyGrab{*keycode, *state};
}

std::optional<ButtonGrab> grabOf(const Swallowable::ButtonCombination& combination, const ModifierBits& bits) {
    const auto state = stateFromFlags(combination.flags & combinationFlagsMask, bits);
    if (!state || (*state & bits.locks())) return std::nullopt;
    return ButtonGrab{combination.button == Swallowable::MouseButton::left ? leftButton : rightButton, *state};
}

GrabSet GrabSet::of(const std::vector<Swallowable>& declarations, const ModifierBits& bits) {
    GrabSet set;
    const auto variants = lockVariants(bits);
    for (const auto& declaration : declarations) {
        for (const auto& combination : declaration.keyDowns) {
            const auto grab = grabOf(combination, bits);
            if (!grab) {
                if (std::ranges::find(set.unreachable, combination) == set.unreachable.end())
                    set.unreachable.push_back(combination);
                continue;
            }
            for (auto variant : variants)
                set.keys.insert({grab->keycode, static_cast<std::uint16_t>(grab->modifiers | variant)});
        }
        for (const auto& combination : declaration.mouseButtons) {
            const auto grab = grabOf(combination, bits);
            if (!grab) {
                if (std::ranges::find(set.unreachableButtons, combination) == set.unreachableButtons.end())
                    set.unreachableButtons.push_back(combination);
                continue;
            }
            for (auto variant : variants)
                set.buttons.insert({grab->button, static_cast<std::uint16_t>(grab->modifiers | variant)});
        }
    }
    return set;
}

bool GrabSet::grabsKey(xcb_keycode_t keycode, std::uint16_t state) const {
    // The server compares the eight modifiers only; buttons held do not count.
    return keys.contains({keycode, static_cast<std::uint16_t>(state & 0xFF)});
}

bool GrabSet::grabsButton(xcb_button_t button, std::uint16_t state) const {
    return buttons.contains({button, static_cast<std::uint16_t>(state & 0xFF)});
}

Swallowable refusedPart(const Swallowable& declared, const std::set<KeyGrab>& refusedKeys,
                        const std::set<ButtonGrab>& refusedButtons, const ModifierBits& bits) {
    Swallowable refused;
    for (const auto& combination : declared.keyDowns)
        if (const auto grab = grabOf(combination, bits); grab && refusedKeys.contains(*grab))
            refused.keyDowns.push_back(combination);
    for (const auto& combination : declared.mouseButtons)
        if (const auto grab = grabOf(combination, bits); grab && refusedButtons.contains(*grab))
            refused.mouseButtons.push_back(combination);
    return refused;
}

GrabChanges changes(const GrabSet& held, const GrabSet& wanted) {
    return {.grabKeys = difference(wanted.keys, held.keys),
            .ungrabKeys = difference(held.keys, wanted.keys),
            .grabButtons = difference(wanted.buttons, held.buttons),
            .ungrabButtons = difference(held.buttons, wanted.buttons)};
}

}  // namespace pellory::platform::x11
