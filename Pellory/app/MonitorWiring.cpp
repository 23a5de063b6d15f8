#include "Pellory/app/MonitorWiring.h"

#include "Pellory/app/AppCoordinator.h"
#include "WebServerKit/StaticFileServer.h"

namespace pellory {

void wireMonitors(AppCoordinator& coordinator) {
    std::weak_ptr<StaticFileServer> server = coordinator.fileServer();
    coordinator.addParticipant({.name = "folder server", .quit = [server] {
                                    if (auto self = server.lock()) self->stop();
                                }});
}

}  // namespace pellory
