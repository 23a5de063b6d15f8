#pragma once
// "System": memory, disk and power from the system monitor's last samples, and the local
// servers the user can stop, each stop confirmed by a toast.
#include <string>
#include <vector>

#include "MonitorKit/LocalServers.h"

class QMenu;

namespace pellory {

class SystemMonitor;
class LocalServerMonitor;
struct MenuContext;

void appendSystemSection(QMenu& menu, const MenuContext& context);

namespace SystemSection {

// The text lines, in order, each only when its reading is there.
std::vector<std::string> lines(const SystemMonitor& monitor);
// The servers offered for stopping: the user's own, not the system's services.
std::vector<LocalServer> runningServers(const LocalServerMonitor& servers);
std::string serversTitle(std::size_t count);
std::string stopTitle(const LocalServer& server);

}  // namespace SystemSection

}  // namespace pellory
