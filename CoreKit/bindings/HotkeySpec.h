#pragma once
// One key combination: a virtual key code and the modifiers held with it.
#include <cstdint>
#include <functional>
#include <string>

#include "CoreKit/input/Modifiers.h"

namespace pellory {

struct HotkeySpec {
    std::uint16_t keyCode = 0;
    Modifiers modifiers;

    // The modifiers' names and the key's, joined by "+" as Linux desktops write them: "Ctrl+Alt+Super+K".
    std::string displayString() const;

    friend bool operator==(const HotkeySpec&, const HotkeySpec&) = default;
};

}  // namespace pellory

// Probed on every key-down: a cheap mix of the two fields.
template <>
struct std::hash<pellory::HotkeySpec> {
    std::size_t operator()(const pellory::HotkeySpec& spec) const noexcept {
        const auto raw = static_cast<std::uint64_t>(spec.modifiers.rawValue);
        return static_cast<std::size_t>((raw * 0x9E3779B97F4A7C15ull) ^ spec.keyCode);
    }
};
