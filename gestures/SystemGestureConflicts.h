#pragma once
// Which trackpad-gesture bindings use the same fingers and movement as a gesture the desktop
// keeps for itself, with a sentence telling the user what to change. Stateless; any thread.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "CoreKit/bindings/GestureSpec.h"
#include "CoreKit/bindings/Mapping.h"
#include "CoreKit/foundation/HashCombine.h"
#include "gestures/SystemGestureSettings.h"

namespace pellory::SystemGestureConflicts {

struct Conflict {
    std::string systemFeature;
    std::string advice;

    friend bool operator==(const Conflict&, const Conflict&) = default;
};

struct MappingConflict {
    Mapping mapping;
    Conflict conflict;

    friend bool operator==(const MappingConflict&, const MappingConflict&) = default;
};

// The system gesture that `gesture` collides with; swipes and pinches only.
std::optional<Conflict> conflict(const GestureSpec& gesture, const SystemGestureSettings& settings);
// The enabled trackpad-gesture bindings that collide, in the order given.
std::vector<MappingConflict> scan(const std::vector<Mapping>& mappings, const SystemGestureSettings& settings);

}  // namespace pellory::SystemGestureConflicts

template <>
struct std::hash<pellory::SystemGestureConflicts::Conflict> {
    std::size_t operator()(const pellory::SystemGestureConflicts::Conflict& conflict) const noexcept {
        std::size_t seed = std::hash<std::string>{}(conflict.systemFeature);
        pellory::hashCombine(seed, std::hash<std::string>{}(conflict.advice));
        return seed;
    }
};
