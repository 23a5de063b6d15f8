#pragma once
// One trackpad gesture. No range or pairing is enforced here: the recogniser and the editor
// own those limits.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "CoreKit/bindings/GestureDirection.h"
#include "CoreKit/bindings/GestureKind.h"

namespace pellory {

struct GestureSpec {
    std::int64_t fingerCount = 0;
    GestureKind kind = GestureKind::swipe;
    std::optional<GestureDirection> direction;

    // "3-finger swipe left", "4-finger tap".
    std::string displayString() const;

    friend bool operator==(const GestureSpec&, const GestureSpec&) = default;
};

}  // namespace pellory

// Probed on every recognised gesture: count, kind, then a presence flag and the direction.
template <>
struct std::hash<pellory::GestureSpec> {
    std::size_t operator()(const pellory::GestureSpec& spec) const noexcept {
        std::uint64_t bits = static_cast<std::uint64_t>(spec.kind);
        bits = (bits << 4) | (spec.direction ? 8u + static_cast<std::uint64_t>(*spec.direction) : 0u);
        return static_cast<std::size_t>((static_cast<std::uint64_t>(spec.fingerCount) * 0x9E3779B97F4A7C15ull) ^ bits);
    }
};
