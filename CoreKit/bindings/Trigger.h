#pragma once
// What fires a binding: a shortcut, a trackpad gesture or a drawn mouse gesture.
#include <functional>
#include <string>
#include <variant>

#include "CoreKit/bindings/GestureSpec.h"
#include "CoreKit/bindings/HotkeySpec.h"
#include "CoreKit/bindings/MouseGestureSpec.h"

namespace pellory {

struct Trigger {
    // Each payload type stands for its case: hotkey, gesture, mouseGesture.
    std::variant<HotkeySpec, GestureSpec, MouseGestureSpec> value;

    Trigger(HotkeySpec spec) : value(spec) {}                   // NOLINT: the case is the type
    Trigger(GestureSpec spec) : value(spec) {}                  // NOLINT
    Trigger(MouseGestureSpec spec) : value(std::move(spec)) {}  // NOLINT

    const HotkeySpec* hotkey() const { return std::get_if<HotkeySpec>(&value); }
    const GestureSpec* gesture() const { return std::get_if<GestureSpec>(&value); }
    const MouseGestureSpec* mouseGesture() const { return std::get_if<MouseGestureSpec>(&value); }

    std::string displayString() const;

    friend bool operator==(const Trigger&, const Trigger&) = default;
};

}  // namespace pellory

template <>
struct std::hash<pellory::Trigger> {
    std::size_t operator()(const pellory::Trigger& trigger) const noexcept;
};
