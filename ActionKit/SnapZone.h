#pragma once
// The eight drop zones of window snapping, each standing for a window command. There is no
// top-half zone: the top edge maximizes.
#include <array>
#include <optional>
#include <string_view>

#include "CoreKit/bindings/WindowCommand.h"

namespace pellory {

enum class SnapZone { leftHalf, rightHalf, maximize, bottomHalf, topLeft, topRight, bottomLeft, bottomRight };

inline constexpr std::array<SnapZone, 8> allSnapZones{
    SnapZone::leftHalf, SnapZone::rightHalf, SnapZone::maximize,   SnapZone::bottomHalf,
    SnapZone::topLeft,  SnapZone::topRight,  SnapZone::bottomLeft, SnapZone::bottomRight,
};

// The raw value, the case name.
std::string_view name(SnapZone zone);
std::optional<SnapZone> snapZoneNamed(std::string_view name);
WindowCommand windowCommand(SnapZone zone);
std::string_view displayName(SnapZone zone);

}  // namespace pellory
