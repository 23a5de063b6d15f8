#include <QAction>
#include <QMenu>
#include <memory>
#include <string>

#include "Pellory/app/AppCoordinator.h"
#include "Pellory/app/InputEngines.h"
#include "Pellory/menu/MenuContent.h"
#include "Pellory/menu/MenuSections.h"

namespace pellory {

void appendMasterToggle(QMenu& menu, const MenuContext& context) {
    const auto& engines = context.coordinator->inputEngines();
    std::weak_ptr<InputEngines> weak = engines;
    QAction* toggle = MenuRows::addToggle(menu, "Shortcuts & Gestures Enabled", engines->isEnabled(), [weak] {
        if (auto self = weak.lock()) self->setEnabled(!self->isEnabled());
    });
    toggle->setObjectName(QStringLiteral("masterToggle"));
    // The error itself belongs in the settings window; the menu only says that something is wrong.
    if (engines->isEnabled() && engines->engineError())
        MenuRows::addText(menu, std::string(MenuText::warningPrefix) + "Not active — permission needed");
}

}  // namespace pellory
