#pragma once
// The selection bar: the "Show selection bar" action, Add to Note, the selection mode applied at
// start (after the input engines), and both panels hidden and the watcher stopped on quit.

namespace pellory {

class AppCoordinator;

void wireSelection(AppCoordinator& coordinator);

}  // namespace pellory
