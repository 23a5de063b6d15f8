#include "CoreKit/selection/SelectionBarSize.h"

namespace pellory {

namespace {

struct SizeInfo {
    std::string_view rawValue, displayName;
    double fontSize, iconSize, buttonHeight, iconButtonWidth, horizontalPadding, spacing, cornerRadius;
};

// Not a uniform scale: the table is what the bar was tuned to.
constexpr std::array<SizeInfo, 3> sizeInfos{{
    {"small", "Small", 11, 12, 19, 22, 5, 1, 6},
    {"medium", "Medium", 13, 14, 23, 26, 7, 2, 8},
    {"large", "Large", 15, 17, 28, 32, 9, 3, 10},
}};

const SizeInfo& info(SelectionBarSize size) { return sizeInfos.at(static_cast<std::size_t>(size)); }

}  // namespace

std::string_view rawValue(SelectionBarSize size) { return info(size).rawValue; }
std::string_view displayName(SelectionBarSize size) { return info(size).displayName; }

std::optional<SelectionBarSize> selectionBarSizeNamed(std::string_view text) {
    for (auto size : allSelectionBarSizes)
        if (rawValue(size) == text) return size;
    return std::nullopt;
}

double fontSize(SelectionBarSize size) { return info(size).fontSize; }
double iconSize(SelectionBarSize size) { return info(size).iconSize; }
double buttonHeight(SelectionBarSize size) { return info(size).buttonHeight; }
double iconButtonWidth(SelectionBarSize size) { return info(size).iconButtonWidth; }
double horizontalPadding(SelectionBarSize size) { return info(size).horizontalPadding; }
double spacing(SelectionBarSize size) { return info(size).spacing; }
double cornerRadius(SelectionBarSize size) { return info(size).cornerRadius; }

}  // namespace pellory
