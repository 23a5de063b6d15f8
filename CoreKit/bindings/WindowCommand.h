#pragma once
// The window layouts and moves a binding can ask for; stored by case name.
#include <array>
#include <optional>
#include <string_view>

namespace pellory {

enum class WindowCommand {
    leftHalf,
    rightHalf,
    topHalf,
    bottomHalf,
    leftThird,
    centerThird,
    rightThird,
    leftTwoThirds,
    rightTwoThirds,
    topLeftQuarter,
    topRightQuarter,
    bottomLeftQuarter,
    bottomRightQuarter,
    maximize,
    center,
    nextDisplay,
    previousDisplay,
    restore,
};

inline constexpr std::array<WindowCommand, 18> allWindowCommands{
    WindowCommand::leftHalf,           WindowCommand::rightHalf,       WindowCommand::topHalf,
    WindowCommand::bottomHalf,         WindowCommand::leftThird,       WindowCommand::centerThird,
    WindowCommand::rightThird,         WindowCommand::leftTwoThirds,   WindowCommand::rightTwoThirds,
    WindowCommand::topLeftQuarter,     WindowCommand::topRightQuarter, WindowCommand::bottomLeftQuarter,
    WindowCommand::bottomRightQuarter, WindowCommand::maximize,        WindowCommand::center,
    WindowCommand::nextDisplay,        WindowCommand::previousDisplay, WindowCommand::restore,
};

std::string_view name(WindowCommand command);
std::optional<WindowCommand> windowCommandNamed(std::string_view name);
std::string_view displayName(WindowCommand command);

}  // namespace pellory
