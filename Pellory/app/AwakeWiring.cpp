#include "Pellory/app/AwakeWiring.h"

#include "ActionKit/ActionRunner.h"
#include "AwakeKit/AwakeController.h"
#include "AwakeKit/LidWatcher.h"
#include "Pellory/app/AppCoordinator.h"

namespace pellory {

void wireAwake(AppCoordinator& coordinator) {
    std::weak_ptr<AwakeController> awake = coordinator.awake();
    coordinator.actions()->onToggleAwake = [awake] {
        if (auto controller = awake.lock()) controller->toggle();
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
