#pragma once
// The clipboard history: its switch and policy copied into the settings as they change, the
// action runner's show-history, and at quit the history forgotten when the policy says so and
// every pending write finished.

namespace pellory {

class AppCoordinator;

void wireClipboard(AppCoordinator& coordinator);

}  // namespace pellory
