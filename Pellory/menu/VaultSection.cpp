#include "Pellory/menu/VaultSection.h"

#include <QAction>
#include <QMenu>

#include "Pellory/menu/MenuContent.h"

namespace pellory {

void appendVaultSection(QMenu& menu, const MenuContext&, std::function<void()> showVault) {
    MenuRows::addHeader(menu, "Vault");
    QAction* item = MenuRows::addItem(menu, "Open Vault\u2026", [show = std::move(showVault)] { show(); });
    item->setObjectName(QStringLiteral("openVault"));
}

}  // namespace pellory
