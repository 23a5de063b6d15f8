#pragma once
// Keep awake and the lid watcher: the action runner's keep-awake toggle, and the lid watcher's
// start.

namespace pellory {

class AppCoordinator;

void wireAwake(AppCoordinator& coordinator);

}  // namespace pellory
