#pragma once
// The network monitor in the program: the filter controller and the flow monitor the coordinator
// owns, alerts as desktop notifications, the monitor switch, the source chosen again whenever the
// filter's state is read (asked again at each reading of the socket table), the watcher held at
// start when the monitor is on, and the seen store written at quit.
#include <memory>

#include "Pellory/app/AppCoordinator.h"

namespace pellory {

class AppSettings;

std::shared_ptr<FilterController> makeFilterController(const AppCoordinator::Environment& environment,
                                                       DiagnosticLog& diagnostics);
std::shared_ptr<net::FlowMonitor> makeFlowMonitor(const AppCoordinator::Environment& environment,
                                                  const AppSettings& settings, DiagnosticLog& diagnostics);

void wireNetwork(AppCoordinator& coordinator);

}  // namespace pellory
