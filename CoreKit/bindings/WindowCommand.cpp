#include "CoreKit/bindings/WindowCommand.h"

namespace pellory {

namespace {

struct WindowCommandEntry {
    std::string_view name;
    std::string_view displayName;
};

constexpr std::array<WindowCommandEntry, 18> windowCommandTable{{
    {"leftHalf", "Left Half"},
    {"rightHalf", "Right Half"},
    {"topHalf", "Top Half"},
    {"bottomHalf", "Bottom Half"},
    {"leftThird", "Left Third"},
    {"centerThird", "Center Third"},
    {"rightThird", "Right Third"},
    {"leftTwoThirds", "Left Two Thirds"},
    {"rightTwoThirds", "Right Two Thirds"},
    {"topLeftQuarter", "Top Left Quarter"},
    {"topRightQuarter", "Top Right Quarter"},
    {"bottomLeftQuarter", "Bottom Left Quarter"},
    {"bottomRightQuarter", "Bottom Right Quarter"},
    {"maximize", "Maximize"},
    {"center", "Center"},
    {"nextDisplay", "Move to Next Display"},
    {"previousDisplay", "Move to Previous Display"},
    {"restore", "Restore Previous Size"},
}};

}  // namespace

std::string_view name(WindowCommand command) { return windowCommandTable[static_cast<std::size_t>(command)].name; }
std::string_view displayName(WindowCommand command) {
    return windowCommandTable[static_cast<std::size_t>(command)].displayName;
}

std::optional<WindowCommand> windowCommandNamed(std::string_view text) {
    for (auto command : allWindowCommands)
        if (name(command) == text) return command;
    return std::nullopt;
}

}  // namespace pellory
