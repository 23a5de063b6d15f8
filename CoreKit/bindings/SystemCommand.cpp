#include "CoreKit/bindings/SystemCommand.h"

namespace pellory {

namespace {

struct SystemCommandEntry {
    std::string_view name;
    std::string_view displayName;
    bool requiresAccessibility;
};

constexpr std::array<SystemCommandEntry, 7> systemCommandTable{{
    {"openFinder", "Open File Manager", false},
    {"closeWindow", "Close window", true},
    {"quitApplication", "Quit application", true},
    {"missionControl", "Show window overview", false},
    {"copy", "Copy", true},
    {"nextFullScreenApp", "Next desktop", true},
    {"previousFullScreenApp", "Previous desktop", true},
}};

}  // namespace

std::string_view name(SystemCommand command) { return systemCommandTable[static_cast<std::size_t>(command)].name; }
std::string_view displayName(SystemCommand command) {
    return systemCommandTable[static_cast<std::size_t>(command)].displayName;
}
bool requiresAccessibility(SystemCommand command) {
    return systemCommandTable[static_cast<std::size_t>(command)].requiresAccessibility;
}

std::optional<SystemCommand> systemCommandNamed(std::string_view text) {
    for (auto command : allSystemCommands)
        if (name(command) == text) return command;
    return std::nullopt;
}

}  // namespace pellory
