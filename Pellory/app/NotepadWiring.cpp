#include "Pellory/app/NotepadWiring.h"

#include <variant>

#include "ActionKit/ActionRunner.h"
#include "NotepadKit/Notepad.h"
#include "Pellory/app/AppCoordinator.h"
#include "Pellory/app/InputEngines.h"
#include "Pellory/ui/panels/Toast.h"

namespace pellory {

namespace {

// The actions that show something of their own beside the note leave its panel open.
bool keepsNotePanel(const ActionSpec& action) {
    return std::holds_alternative<ActionSpec::ShowClipboardHistory>(action.value) ||
           std::holds_alternative<ActionSpec::ShowSelectionBar>(action.value) ||
           std::holds_alternative<ActionSpec::ShowNotepad>(action.value);
}

}  // namespace

void wireNotepad(AppCoordinator& coordinator) {
    std::weak_ptr<AppCoordinator> weakCoordinator = coordinator.shared_from_this();
    std::weak_ptr<Notepad> weakNotepad = coordinator.notepad();

    // The toast outlives the coordinator and everything it owns.
    coordinator.notepad()->onSaveFailure = [&toast = coordinator.toast()](const std::filesystem::path& path) {
        toast.show("The note could not be saved", Toast::Kind::warning, "Tried to write to " + path.string());
    };
    coordinator.actions()->onShowNotepad = [weakCoordinator] {
        if (auto self = weakCoordinator.lock()) self->showNotepad();
    };
    coordinator.inputEngines()->willRunMouseGestureAction = [weakCoordinator](const ActionSpec& action) {
        auto self = weakCoordinator.lock();
        if (self && self->hideNotepadPanel && !keepsNotePanel(action)) self->hideNotepadPanel();
    };

    const auto flush = [weakNotepad] {
        if (auto notepad = weakNotepad.lock()) notepad->flush();
    };
    coordinator.addParticipant({
        .name = "notepad",
        .willSleep = flush,
        .willPowerOff = flush,
        .quit = flush,
    });
}

}  // namespace pellory
