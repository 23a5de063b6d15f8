#pragma once
// Fan control: the action runner's fan presets, the controller's notices as warning toasts, the
// confirmation before fans without a record are handed back, and the hand-back at quit.

namespace pellory {

class AppCoordinator;

void wireFans(AppCoordinator& coordinator);

}  // namespace pellory
