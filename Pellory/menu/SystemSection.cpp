#include "Pellory/menu/SystemSection.h"

#include <QAction>
#include <QMenu>

#include "MonitorKit/Formats.h"
#include "MonitorKit/LocalServerMonitor.h"
#include "MonitorKit/SystemMonitor.h"
#include "Pellory/app/AppCoordinator.h"
#include "Pellory/app/Shell.h"
#include "Pellory/menu/MenuContent.h"
#include "Pellory/ui/panels/Toast.h"

namespace pellory {

namespace SystemSection {

std::vector<std::string> lines(const SystemMonitor& monitor) {
    using ByteFormat::compact;
    std::vector<std::string> result;
    if (const auto& memory = monitor.memory())
        result.push_back("Memory  " + compact(memory->used) + " used \u00B7 " + compact(memory->available) + " free");
    if (const auto& disk = monitor.disk())
        result.push_back("Disk  " + compact(disk->used()) + " used \u00B7 " + compact(disk->available) + " free");
    if (const auto& power = monitor.power()) {
        result.push_back("Power  " + PowerFormat::summary(*power));
        if (power->batteryCelsius)
            result.push_back("Battery  " + PowerFormat::celsius(*power->batteryCelsius) + " \u00B7 running " +
                             PowerFormat::thermal(power->thermalState));
    }
    return result;
}

std::vector<LocalServer> runningServers(const LocalServerMonitor& servers) {
    std::vector<LocalServer> result;
    for (const auto& server : servers.servers())
        if (!server.isSystemService()) result.push_back(server);
    return result;
}

std::string serversTitle(std::size_t count) {
    if (count == 0) return "Servers: none running";
    return "Servers  " + std::to_string(count) + " running";
}

std::string stopTitle(const LocalServer& server) { return "Stop " + server.name + " on " + server.portList(); }

}  // namespace SystemSection

void appendSystemSection(QMenu& menu, const MenuContext& context) {
    const auto& coordinator = context.coordinator;
    MenuRows::addHeader(menu, "System");
    for (const auto& line : SystemSection::lines(*coordinator->monitor())) MenuRows::addText(menu, line);
    const auto servers = SystemSection::runningServers(*coordinator->servers());
    if (servers.empty()) {
        // The row keeps its place, so the rows below do not move as servers come and go.
        MenuRows::addText(menu, SystemSection::serversTitle(0))->setObjectName(QStringLiteral("servers"));
        return;
    }
    QMenu* submenu = MenuRows::addSubmenu(menu, SystemSection::serversTitle(servers.size()));
    submenu->menuAction()->setObjectName(QStringLiteral("servers"));
    std::weak_ptr<LocalServerMonitor> monitor = coordinator->servers();
    Toast* toast = context.shell ? &context.shell->toast : nullptr;
    for (const auto& server : servers) {
        // Only the polite stop here; Force Stop is the Monitors tab's, after a confirmation.
        QAction* item = MenuRows::addItem(*submenu, SystemSection::stopTitle(server), [monitor, server, toast] {
            auto self = monitor.lock();
            if (!self) return;
            self->stop(server, [toast](const StopOutcome& outcome) {
                if (toast)
                    toast->show(outcome.message(), outcome.freedThePort() ? Toast::Kind::done : Toast::Kind::warning,
                                outcome.detail());
            });
        });
        item->setObjectName(QString::fromStdString("stop-" + std::to_string(server.pid)));
    }
}

}  // namespace pellory
