#include "CoreKit/bindings/GestureDirection.h"

namespace pellory {

namespace {

struct DirectionEntry {
    std::string_view name;
    std::string_view displayName;
    std::string_view arrow;
};

constexpr std::array<DirectionEntry, 6> directionTable{{
    {"up", "Up", "↑"},
    {"down", "Down", "↓"},
    {"left", "Left", "←"},
    {"right", "Right", "→"},
    {"expand", "Expand", "⤢"},
    {"contract", "Contract", "⤡"},
}};

}  // namespace

std::string_view name(GestureDirection direction) { return directionTable[static_cast<std::size_t>(direction)].name; }
std::string_view displayName(GestureDirection direction) {
    return directionTable[static_cast<std::size_t>(direction)].displayName;
}
std::string_view arrow(GestureDirection direction) { return directionTable[static_cast<std::size_t>(direction)].arrow; }

std::optional<GestureDirection> gestureDirectionNamed(std::string_view text) {
    for (auto direction : allGestureDirections)
        if (name(direction) == text) return direction;
    return std::nullopt;
}

}  // namespace pellory
