#pragma once
// System commands a binding can run; stored by case name.
#include <array>
#include <optional>
#include <string_view>

namespace pellory {

enum class SystemCommand {
    openFinder,
    closeWindow,
    quitApplication,
    missionControl,
    copy,
    nextFullScreenApp,
    previousFullScreenApp,
};

inline constexpr std::array<SystemCommand, 7> allSystemCommands{
    SystemCommand::openFinder,
    SystemCommand::closeWindow,
    SystemCommand::quitApplication,
    SystemCommand::missionControl,
    SystemCommand::copy,
    SystemCommand::nextFullScreenApp,
    SystemCommand::previousFullScreenApp,
};

std::string_view name(SystemCommand command);
std::optional<SystemCommand> systemCommandNamed(std::string_view name);
std::string_view displayName(SystemCommand command);
bool requiresAccessibility(SystemCommand command);

}  // namespace pellory
