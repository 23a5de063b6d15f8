#include "CoreKit/bindings/PomodoroAction.h"

namespace pellory {

namespace {

struct PomodoroEntry {
    std::string_view name;
    std::string_view displayName;
};

constexpr std::array<PomodoroEntry, 3> pomodoroTable{{
    {"startOrPause", "Start or pause Pomodoro"},
    {"skipPhase", "Skip Pomodoro phase"},
    {"reset", "Reset Pomodoro"},
}};

}  // namespace

std::string_view name(PomodoroAction action) { return pomodoroTable[static_cast<std::size_t>(action)].name; }
std::string_view displayName(PomodoroAction action) {
    return pomodoroTable[static_cast<std::size_t>(action)].displayName;
}

std::optional<PomodoroAction> pomodoroActionNamed(std::string_view text) {
    for (auto action : allPomodoroActions)
        if (name(action) == text) return action;
    return std::nullopt;
}

}  // namespace pellory
