#pragma once
// The selection bar's button size and the metrics, in points, the bar lays its buttons out with.
#include <array>
#include <optional>
#include <string_view>

namespace pellory {

enum class SelectionBarSize { small, medium, large };

inline constexpr std::array<SelectionBarSize, 3> allSelectionBarSizes{SelectionBarSize::small, SelectionBarSize::medium,
                                                                      SelectionBarSize::large};

std::string_view rawValue(SelectionBarSize size);
inline std::string_view id(SelectionBarSize size) { return rawValue(size); }
std::optional<SelectionBarSize> selectionBarSizeNamed(std::string_view rawValue);
std::string_view displayName(SelectionBarSize size);

double fontSize(SelectionBarSize size);
double iconSize(SelectionBarSize size);
double buttonHeight(SelectionBarSize size);
double iconButtonWidth(SelectionBarSize size);
double horizontalPadding(SelectionBarSize size);
double spacing(SelectionBarSize size);
double cornerRadius(SelectionBarSize size);

}  // namespace pellory
