#pragma once
// When the selection bar appears at all; stored under "selectionMode" as the case name.
#include <array>
#include <optional>
#include <string_view>

namespace pellory {

enum class SelectionMode { off, onDemand, automatic };

inline constexpr std::array<SelectionMode, 3> allSelectionModes{SelectionMode::off, SelectionMode::onDemand,
                                                                SelectionMode::automatic};

std::string_view rawValue(SelectionMode mode);
inline std::string_view id(SelectionMode mode) { return rawValue(mode); }
std::optional<SelectionMode> selectionModeNamed(std::string_view rawValue);
std::string_view displayName(SelectionMode mode);
std::string_view explanation(SelectionMode mode);

}  // namespace pellory
