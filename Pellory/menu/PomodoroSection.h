#pragma once
// "Pomodoro": the running phase and a way to stop it, or the lengths to start a focus with.
#include <memory>

class QMenu;

namespace pellory {

class PomodoroController;
class Toast;
struct MenuContext;

void appendPomodoroSection(QMenu& menu, const MenuContext& context, const std::shared_ptr<PomodoroController>& pomodoro,
                           Toast& toast);

}  // namespace pellory
