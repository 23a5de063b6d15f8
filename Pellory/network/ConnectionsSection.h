#pragma once
// The section "Connections" of the Monitors tab: the switch that watches connections, which
// alerts to receive, the learning period, the connections open now per program (unfolded on
// demand, each copyable, a program mutable and, when it is a desktop application, quittable), the
// network filter's state with its one button, and forgetting what was learned. It owns nothing:
// everything goes through the coordinator, its flow monitor and filter controller, and the
// settings. While shown with watching on it holds one watcher of its own. Main thread only.
#include <QWidget>
#include <memory>

#include "Pellory/network/ConnectionsModel.h"

namespace pellory {

class AppCoordinator;
class Toast;

// `toast` outlives the section.
QWidget* makeConnectionsSection(const std::shared_ptr<AppCoordinator>& coordinator, Toast& toast,
                                QWidget* parent = nullptr);

}  // namespace pellory
