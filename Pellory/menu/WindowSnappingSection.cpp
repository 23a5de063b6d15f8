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
    // Ticked only while snapping runs: where it could not start, the row says so and asks again.
    const auto unavailable = engines->snappingUnavailable();
    QAction* toggle =
        MenuRows::addToggle(menu, "Window Snapping", engines->isWindowSnappingEnabled() && !unavailable, [weakEngines] {
            auto self = weakEngines.lock();
            if (!self) return;
            self->setWindowSnappingEnabled(self->snappingUnavailable() || !self->isWindowSnappingEnabled());
        });
    toggle->setObjectName(QStringLiteral("windowSnappingToggle"));
    if (unavailable)
        MenuRows::addText(menu, std::string(MenuText::warningPrefix) + *unavailable);
    else if (context.settings->isWindowSnappingEnabled())
        MenuRows::addText(menu, "Drag a window to an edge or corner");
    if (const auto note = engines->snappingNote()) MenuRows::addText(menu, *note);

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
