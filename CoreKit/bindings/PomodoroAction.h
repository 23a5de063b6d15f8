#pragma once
// Commands to the focus timer; stored by case name.
#include <array>
#include <optional>
#include <string_view>

namespace pellory {

enum class PomodoroAction { startOrPause, skipPhase, reset };

inline constexpr std::array<PomodoroAction, 3> allPomodoroActions{PomodoroAction::startOrPause,
                                                                  PomodoroAction::skipPhase, PomodoroAction::reset};

std::string_view name(PomodoroAction action);
std::optional<PomodoroAction> pomodoroActionNamed(std::string_view name);
std::string_view displayName(PomodoroAction action);

}  // namespace pellory
