#pragma once
// The direction of a trackpad gesture, and one stroke of a mouse gesture.
#include <array>
#include <optional>
#include <string_view>

namespace pellory {

enum class GestureDirection { up, down, left, right, expand, contract };

inline constexpr std::array<GestureDirection, 6> allGestureDirections{
    GestureDirection::up,    GestureDirection::down,   GestureDirection::left,
    GestureDirection::right, GestureDirection::expand, GestureDirection::contract};

std::string_view name(GestureDirection direction);
std::optional<GestureDirection> gestureDirectionNamed(std::string_view name);
std::string_view displayName(GestureDirection direction);  // "Up", "Down", ...
std::string_view arrow(GestureDirection direction);        // "↑", "↓", "←", "→", "⤢", "⤡"
constexpr bool isCardinal(GestureDirection direction) {
    return direction == GestureDirection::up || direction == GestureDirection::down ||
           direction == GestureDirection::left || direction == GestureDirection::right;
}

}  // namespace pellory
