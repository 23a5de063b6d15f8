#include "Pellory/app/SelectionWiring.h"

#include <string>

#include "ActionKit/ActionRunner.h"
#include "CoreKit/settings/AppSettings.h"
#include "Pellory/app/AppCoordinator.h"
#include "Pellory/selection/SelectionController.h"

namespace pellory {

void wireSelection(AppCoordinator& coordinator) {
    std::weak_ptr<AppCoordinator> weakCoordinator = coordinator.shared_from_this();
    std::weak_ptr<selection::SelectionController> weakSelection = coordinator.selection();

    coordinator.actions()->onShowSelectionBar = [weakCoordinator, weakSelection] {
        auto selection = weakSelection.lock();
        if (!selection) return;
        if (selection->settings().selectionMode() != SelectionMode::off) {
            selection->presentOnRequest();
            return;
        }
        // Said whatever the confirmations setting: the shortcut otherwise seems broken.
        if (auto self = weakCoordinator.lock())
            self->warnRegardless(std::string(selectionBarOffMessage), std::string(selectionBarOffDetail));
    };
    coordinator.selection()->onSendToNotepad = [weakCoordinator](const std::string& text) {
        if (auto self = weakCoordinator.lock()) self->sendToNotepad(text);
    };
    coordinator.addParticipant({
        .name = "selection",
        .start =
            [weakSelection] {
                if (auto selection = weakSelection.lock()) selection->applySelectionMode();
            },
        .quit =
            [weakSelection] {
                if (auto selection = weakSelection.lock()) {
                    selection->hide();
                    selection->watcher().stop();
                }
            },
    });
}

}  // namespace pellory
