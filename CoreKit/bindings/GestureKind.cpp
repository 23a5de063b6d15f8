#include "CoreKit/bindings/GestureKind.h"

namespace pellory {

namespace {

struct KindEntry {
    std::string_view name;
    std::string_view displayName;
};

constexpr std::array<KindEntry, 4> kindTable{{
    {"swipe", "Swipe"},
    {"tap", "Tap"},
    {"pinch", "Pinch"},
    {"rotate", "Rotate"},
}};

}  // namespace

std::string_view name(GestureKind kind) { return kindTable[static_cast<std::size_t>(kind)].name; }
std::string_view displayName(GestureKind kind) { return kindTable[static_cast<std::size_t>(kind)].displayName; }

std::optional<GestureKind> gestureKindNamed(std::string_view text) {
    for (auto kind : allGestureKinds)
        if (name(kind) == text) return kind;
    return std::nullopt;
}

}  // namespace pellory
