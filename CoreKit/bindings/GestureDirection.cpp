#include "CoreKit/bindings/GestureDirection.h"

namespace pellory {

namespace {

struct Entry {
    std::string_view name;
    std::string_view displayName;
    std::string_view arrow;
};

constexpr std::array<Entry, 6> table{{
    {"up", "Up", "↑"},
    {"down", "Down", "↓"},
    {"left", "Left", "←"},
    {"right", "Right", "→"},
    {"expand", "Expand", "⤢"},
    {"contract", "Contract", "⤡"},
}};

}  // namespace

std::string_view name(GestureDirection direction) { return table[static_cast<std::size_t>(direction)].name; }
std::string_view displayName(GestureDirection direction) {
    return table[static_cast<std::size_t>(direction)].displayName;
}
std::string_view arrow(GestureDirection direction) { return table[static_cast<std::size_t>(direction)].arrow; }

std::optional<GestureDirection> gestureDirectionNamed(std::string_view text) {
    for (auto direction : allGestureDirections)
        if (name(direction) == text) return direction;
    return std::nullopt;
}

}  // namespace pellory
