#include "Pellory/app/ViewEnvironment.h"

#include "Pellory/app/AppCoordinator.h"

namespace pellory {

ViewEnvironment ViewEnvironment::of(const std::shared_ptr<AppCoordinator>& coordinator, Shell& shell) {
    return {coordinator, coordinator->settings(), coordinator->permissions(), coordinator->store(), &shell, nullptr};
}

}  // namespace pellory
