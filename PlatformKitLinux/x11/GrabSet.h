#pragma once
// What the X11 event backend grabs on the root window for the taps' declarations, and how a
// change of declarations turns into grab and ungrab requests. Pure bookkeeping: no X calls.
#include <xcb/xproto.h>

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "PlatformKit/events/EventTaps.h"

namespace pellory::platform::x11 {

// The X modifier bits that stand for our modifier flags and for the three lock keys, as the
// server's modifier map has them (Alt, Super, Num Lock and Scroll Lock move between Mod1..Mod5).
struct ModifierBits {
    std::uint16_t shift = XCB_MOD_MASK_SHIFT;
    std::uint16_t control = XCB_MOD_MASK_CONTROL;
    std::uint16_t option = XCB_MOD_MASK_1;
    std::uint16_t command = XCB_MOD_MASK_4;
    std::uint16_t capsLock = XCB_MOD_MASK_LOCK;
    std::uint16_t numLock = XCB_MOD_MASK_2;
    std::uint16_t scrollLock = 0;  // usually no modifier at all

    // Bits whose state a grab must not depend on.
    std::uint16_t locks() const { return capsLock | numLock | scrollLock; }
    friend bool operator==(const ModifierBits&, const ModifierBits&) = default;
};

// The event flags for an X modifier state.
std::uint64_t flagsFromState(std::uint16_t state, const ModifierBits& bits);
// The X modifier state for our combination flags; nothing when one has no X modifier (function).
std::optional<std::uint16_t> stateFromFlags(std::uint64_t flags, const ModifierBits& bits);

struct KeyGrab {
    xcb_keycode_t keycode = 0;
    std::uint16_t modifiers = 0;
    friend auto operator<=>(const KeyGrab&, const KeyGrab&) = default;
};

struct ButtonGrab {
    xcb_button_t button = 0;
    std::uint16_t modifiers = 0;
    friend auto operator<=>(const ButtonGrab&, const ButtonGrab&) = default;
};

struct GrabSet {
    std::set<KeyGrab> keys;        // every lock variant of every declared combination
    std::set<ButtonGrab> buttons;  // the same for the buttons' combinations
    // Combinations no key or modifier here can make (no X keycode, or the function flag).
    std::vector<Swallowable::KeyCombination> unreachable;
    std::vector<Swallowable::ButtonCombination> unreachableButtons;

    // What the declarations of every active tap need. Whole event types are not grabbed: no event
    // that X11 delivers is declared that way.
    static GrabSet of(const std::vector<Swallowable>& declarations, const ModifierBits& bits);

    // Whether a press of `keycode` with modifier `state` activates one of the key grabs.
    bool grabsKey(xcb_keycode_t keycode, std::uint16_t state) const;
    // Whether a press of `button` with modifier `state` activates one of the button grabs.
    bool grabsButton(xcb_button_t button, std::uint16_t state) const;
    friend bool operator==(const GrabSet&, const GrabSet&) = default;
};

// The grab a combination needs, without lock bits; nothing when X11 cannot tell it apart.
std::optional<KeyGrab> grabOf(const Swallowable::KeyCombination& combination, const ModifierBits& bits);
std::optional<ButtonGrab> grabOf(const Swallowable::ButtonCombination& combination, const ModifierBits& bits);

// Of what `declared` holds, the combinations whose grab another client holds: `refusedKeys` and
// `refusedButtons` are the grabs that failed, without their lock bits.
Swallowable refusedPart(const Swallowable& declared, const std::set<KeyGrab>& refusedKeys,
                        const std::set<ButtonGrab>& refusedButtons, const ModifierBits& bits);

struct GrabChanges {
    std::vector<KeyGrab> grabKeys, ungrabKeys;
    std::vector<ButtonGrab> grabButtons, ungrabButtons;

    bool isEmpty() const {
        return grabKeys.empty() && ungrabKeys.empty() && grabButtons.empty() && ungrabButtons.empty();
    }
    friend bool operator==(const GrabChanges&, const GrabChanges&) = default;
};

// From what is held to what is wanted: only the differences, in order.
GrabChanges changes(const GrabSet& held, const GrabSet& wanted);

// X's button numbers.
inline constexpr xcb_button_t leftButton = 1;
inline constexpr xcb_button_t rightButton = 3;

}  // namespace pellory::platform::x11
