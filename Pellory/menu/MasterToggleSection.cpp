#include <QAction>
#include <QMenu>
#include <memory>
#include <string>

#include "Pellory/app/AppCoordinator.h"
#include "Pellory/menu/MenuContent.h"
#include "Pellory/menu/MenuSections.h"

namespace pellory {

void appendMasterToggle(QMenu& menu, const MenuContext& context) {
    const auto& coordinator = context.coordinator;
    std::weak_ptr<AppCoordinator> weak = coordinator;
    QAction* toggle = MenuRows::addToggle(menu, "Shortcuts & Gestures Enabled", coordinator->isEnabled(), [weak] {
        if (auto self = weak.lock()) self->setEnabled(!self->isEnabled());
    });
    toggle->setObjectName(QStringLiteral("masterToggle"));
    // The error itself belongs in the settings window; the menu only says that something is wrong.
    if (coordinator->isEnabled() && coordinator->engineError())
        MenuRows::addText(menu, std::string(MenuText::warningPrefix) + "Not active — permission needed");
}

}  // namespace pellory
