#pragma once
// The vault's views over the coordinator's vault: its settings, the clipboard, the owner prompt of
// the unlock shortcut, and the selection bar standing aside while the window is open.
#include <memory>

#include "Pellory/vault/VaultWindow.h"

namespace pellory {

class AppCoordinator;

// `defaults` keeps the window's frame; null keeps it for this run only.
VaultDependencies vaultDependencies(AppCoordinator& coordinator, std::shared_ptr<platform::Defaults> defaults);

}  // namespace pellory
