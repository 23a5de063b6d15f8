#include "Pellory/app/SelectionWiring.h"

#include "ActionKit/ActionRunner.h"
#include "Pellory/app/AppCoordinator.h"
#include "Pellory/selection/SelectionController.h"

namespace pellory {

void wireSelection(AppCoordinator& coordinator) {
    std::weak_ptr<AppCoordinator> weakCoordinator = coordinator.shared_from_this();
    std::weak_ptr<selection::SelectionController> weakSelection = coordinator.selection();

    coordinator.actions()->onShowSelectionBar = [weakSelection] {
        if (auto selection = weakSelection.lock()) selection->presentOnRequest();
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
