#include "Pellory/app/AwakeWiring.h"

#include "ActionKit/ActionRunner.h"
#include "AwakeKit/AwakeController.h"
#include "AwakeKit/LidWatcher.h"
#include "Pellory/app/AppCoordinator.h"
#include "Pellory/ui/panels/Toast.h"

namespace pellory {

void wireAwake(AppCoordinator& coordinator) {
    std::weak_ptr<AwakeController> awake = coordinator.awake();
    // The toast outlives the coordinator and everything it owns.
    coordinator.actions()->onToggleAwake = [awake, &toast = coordinator.toast()] {
        auto controller = awake.lock();
        if (!controller) return;
        controller->toggle([awake, &toast](AwakeController::StartOutcome outcome) {
            auto self = awake.lock();
            // A shortcut gives no other sign that nothing happened.
            if (self && outcome == AwakeController::StartOutcome::refused)
                toast.show("Keep Awake could not turn on", Toast::Kind::warning,
                           self->lastFailure().value_or("The system did not say why."));
        });
    };
    std::weak_ptr<LidWatcher> lid = coordinator.lid();
    coordinator.addParticipant({
        .name = "lid watcher",
        .start =
            [lid] {
                if (auto watcher = lid.lock()) watcher->start();
            },
    });
}

}  // namespace pellory
