#pragma once
// What every scene hands its views: the objects the coordinator owns, found by type. Panes and
// sections take what they need from here; none of them owns a service.
#include <memory>

namespace pellory {

class AppCoordinator;
class AppSettings;
class MappingStore;
class PermissionsMonitor;

struct ViewEnvironment {
    std::shared_ptr<AppCoordinator> coordinator;
    std::shared_ptr<AppSettings> settings;
    std::shared_ptr<PermissionsMonitor> permissions;
    std::shared_ptr<MappingStore> store;

    // The environment of the coordinator's own objects.
    static ViewEnvironment of(const std::shared_ptr<AppCoordinator>& coordinator);
};

}  // namespace pellory
