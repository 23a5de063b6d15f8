#include "CoreKit/selection/SelectionMode.h"

namespace pellory {

namespace {

struct ModeInfo {
    std::string_view rawValue, displayName, explanation;
};

constexpr std::array<ModeInfo, 3> modeInfos{{
    {"off", "Off", "The selection bar never appears."},
    {"onDemand", "Only when I ask for it",
     "Bind “Show selection bar” to a gesture or shortcut, then use it with text selected. Nothing appears until you "
     "ask."},
    {"automatic", "Whenever I select text",
     "The bar appears next to text as soon as you finish selecting it with the mouse, and goes away when you click, "
     "type or scroll."},
}};

const ModeInfo& info(SelectionMode mode) { return modeInfos.at(static_cast<std::size_t>(mode)); }

}  // namespace

std::string_view rawValue(SelectionMode mode) { return info(mode).rawValue; }
std::string_view displayName(SelectionMode mode) { return info(mode).displayName; }
std::string_view explanation(SelectionMode mode) { return info(mode).explanation; }

std::optional<SelectionMode> selectionModeNamed(std::string_view text) {
    for (auto mode : allSelectionModes)
        if (rawValue(mode) == text) return mode;
    return std::nullopt;
}

}  // namespace pellory
