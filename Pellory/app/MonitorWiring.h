#pragma once
// The system monitor, the local servers and the folder server: a server still running when the
// program quits stops with it, so its port is free for the next run.

namespace pellory {

class AppCoordinator;

void wireMonitors(AppCoordinator& coordinator);

}  // namespace pellory
