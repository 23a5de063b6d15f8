#pragma once
// Fan control: the action runner's fan presets, the controller's notices as warning toasts, the
// confirmation before fans without a record are handed back, and the hand-back at quit.

#include <memory>

class QMessageBox;

namespace pellory {

class AppCoordinator;

void wireFans(AppCoordinator& coordinator);

// The warning asked before fans the helper has no record of are handed back: the question, what
// it does, the destructive confirmation first and Cancel, the default.
std::unique_ptr<QMessageBox> handBackAnywayAlert();

}  // namespace pellory
