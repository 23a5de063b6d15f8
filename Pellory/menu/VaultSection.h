#pragma once
// void appendVaultSection(QMenu& menu, const MenuContext& context, std::function<void()> showVault)
//
// "Vault": the one item that opens the vault window, or brings it forward. It has no state of its
// own: the window shows whichever gate the vault needs.
#include <functional>

class QMenu;

namespace pellory {

struct MenuContext;

void appendVaultSection(QMenu& menu, const MenuContext& context, std::function<void()> showVault);

}  // namespace pellory
