#pragma once
#include <array>
#include <optional>
#include <string_view>

namespace pellory {

enum class GestureKind { swipe, tap, pinch, rotate };

inline constexpr std::array<GestureKind, 4> allGestureKinds{GestureKind::swipe, GestureKind::tap, GestureKind::pinch,
                                                            GestureKind::rotate};

std::string_view name(GestureKind kind);
std::optional<GestureKind> gestureKindNamed(std::string_view name);
std::string_view displayName(GestureKind kind);  // "Swipe", "Tap", ...
constexpr bool needsDirection(GestureKind kind) { return kind == GestureKind::swipe; }

}  // namespace pellory
