#include <QAction>
#include <QMenu>
#include <memory>
#include <string>

#include "ActionKit/ActionRunner.h"
#include "ActionKit/SnapZone.h"
#include "CoreKit/bindings/ActionSpec.h"
#include "CoreKit/bindings/WindowCommand.h"
#include "CoreKit/settings/AppSettings.h"
#include "Pellory/app/AppCoordinator.h"
#include "Pellory/app/InputEngines.h"
#include "Pellory/menu/MenuContent.h"
#include "Pellory/menu/MenuSections.h"

namespace pellory {

void appendWindowSnappingSection(QMenu& menu, const MenuContext& context) {
    const auto& engines = context.coordinator->inputEngines();
    std::weak_ptr<InputEngines> weakEngines = engines;
    MenuRows::addHeader(menu, "Window Snapping");
    QAction* toggle = MenuRows::addToggle(menu, "Window Snapping", engines->isWindowSnappingEnabled(), [weakEngines] {
        if (auto self = weakEngines.lock()) self->setWindowSnappingEnabled(!self->isWindowSnappingEnabled());
    });
    toggle->setObjectName(QStringLiteral("windowSnappingToggle"));
    if (context.settings->isWindowSnappingEnabled()) {
        const auto& error = engines->snapError();
        MenuRows::addText(menu, error ? std::string(MenuText::warningPrefix) + *error
                                      : std::string("Drag a window to an edge or corner"));
    }

    QMenu* zones = MenuRows::addSubmenu(menu, "Snap the Active Window");
    zones->menuAction()->setObjectName(QStringLiteral("snapFrontmostWindow"));
    for (SnapZone zone : allSnapZones) {
        const WindowCommand command = windowCommand(zone);
        MenuRows::addItem(*zones, displayName(command), [weak = std::weak_ptr(context.coordinator), command] {
            if (auto self = weak.lock()) self->actions()->runFromMenu(ActionSpec::window(command));
        });
    }
}

}  // namespace pellory
