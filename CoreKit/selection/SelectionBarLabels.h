#pragma once
// What each selection-bar button shows: its symbol, its words, or both.
#include <array>
#include <optional>
#include <string_view>

namespace pellory {

enum class SelectionBarLabels { icon, text, both };

inline constexpr std::array<SelectionBarLabels, 3> allSelectionBarLabels{
    SelectionBarLabels::icon, SelectionBarLabels::text, SelectionBarLabels::both};

std::string_view rawValue(SelectionBarLabels labels);
inline std::string_view id(SelectionBarLabels labels) { return rawValue(labels); }
std::optional<SelectionBarLabels> selectionBarLabelsNamed(std::string_view rawValue);
std::string_view displayName(SelectionBarLabels labels);
inline bool showsIcon(SelectionBarLabels labels) { return labels != SelectionBarLabels::text; }
inline bool showsText(SelectionBarLabels labels) { return labels != SelectionBarLabels::icon; }

}  // namespace pellory
