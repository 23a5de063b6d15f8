#pragma once
// The focus timer: the action runner's commands, the notification when a phase ends, and keep
// awake while focusing. The timer's hold on keep awake belongs to the session it started: it
// ends when focusing stops for any reason (a pause, stop, reset, skip, the phase running out,
// the setting switched off), and a session the user started, before or during the focus, is
// never taken over or ended.

namespace pellory {

class AppCoordinator;

void wirePomodoro(AppCoordinator& coordinator);

}  // namespace pellory
