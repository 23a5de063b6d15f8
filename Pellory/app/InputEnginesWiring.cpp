#include "Pellory/app/InputEnginesWiring.h"

#include "ActionKit/ActionRunner.h"
#include "CoreKit/bindings/MappingStore.h"
#include "CoreKit/system/PermissionsMonitor.h"
#include "HotkeyEngine/HotkeyEngine.h"
#include "HotkeyEngine/HotkeyRecorder.h"
#include "Pellory/app/AppCoordinator.h"
#include "Pellory/app/InputEngines.h"
#include "Pellory/ui/panels/Toast.h"

namespace pellory {

void wireInputEngines(AppCoordinator& coordinator) {
    std::weak_ptr<InputEngines> weak = coordinator.inputEngines();
    coordinator.store()->onChange = [weak](const std::vector<Mapping>& mappings) {
        if (auto engines = weak.lock()) engines->update(mappings);
    };
    // A keystroke action where nothing can type says so: a shortcut gives no other sign.
    coordinator.actions()->onUnavailable = [&toast = coordinator.toast()](const ActionSpec& action,
                                                                          const std::string& why) {
        toast.show(action.displayString() + " cannot run here", Toast::Kind::warning, why);
    };
    coordinator.actions()->onKeystrokeDropped = [&toast = coordinator.toast()](const ActionSpec& action,
                                                                               const std::string& why) {
        toast.show(action.displayString() + " typed nothing", Toast::Kind::warning, why);
    };
    // Shortcuts the desktop stopped acting on (GNOME's extension switched off) say so once; the
    // Bindings tab's banner stays while they do not act.
    coordinator.inputEngines()->onShortcutsLost = [&toast = coordinator.toast()](const std::string& why) {
        toast.show("Shortcuts are not active", Toast::Kind::warning, why);
    };
    coordinator.permissions()->onStateChange = [weak] {
        if (auto engines = weak.lock()) engines->permissionsDidChange();
    };
    coordinator.addParticipant({
        .name = "input engines",
        .start =
            [weak] {
                if (auto engines = weak.lock()) engines->start();
            },
        .didWake =
            [weak] {
                if (auto engines = weak.lock()) engines->didWake();
            },
    });
}

platform::ScopedConnection passKeysWhileRecording(const std::shared_ptr<HotkeyEngine>& hotkeys,
                                                  HotkeyRecording& recording) {
    hotkeys->setPassingKeys(recording.isAnyRecording());
    return recording.changed.connect([weak = std::weak_ptr<HotkeyEngine>(hotkeys), &recording] {
        if (auto engine = weak.lock()) engine->setPassingKeys(recording.isAnyRecording());
    });
}

}  // namespace pellory
