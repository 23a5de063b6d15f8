#include "Pellory/menu/NetworkSection.h"

#include <QMenu>
#include <algorithm>
#include <memory>

#include "CoreKit/foundation/Counted.h"
#include "CoreKit/settings/AppSettings.h"
#include "NetKit/FlowMonitor.h"
#include "Pellory/app/AppCoordinator.h"
#include "Pellory/menu/MenuContent.h"
#include "PlatformKit/dispatch/Clock.h"

namespace pellory {

namespace {

double secondsNow() { return std::chrono::duration<double>(platform::clock()->now().time_since_epoch()).count(); }

void mute(const std::weak_ptr<AppCoordinator>& weak, const net::AppKey& app) {
    auto coordinator = weak.lock();
    if (!coordinator) return;
    coordinator->flows()->mute(app);
    coordinator->settings()->setNetworkMutedApps(coordinator->flows()->mutedPaths());
}

}  // namespace

void appendNetworkSection(QMenu& menu, const MenuContext& context) {
    MenuRows::addHeader(menu, "Network");
    const auto& coordinator = context.coordinator;
    std::weak_ptr<AppCoordinator> weak = coordinator;
    if (!coordinator->settings()->isNetworkMonitorEnabled()) {
        MenuRows::addItem(menu, "Watch Connections", [weak] {
            if (auto self = weak.lock()) self->setNetworkMonitor(true);
        });
        return;
    }
    const auto& flows = *coordinator->flows();
    const auto& apps = flows.apps();
    if (apps.empty()) {
        MenuRows::addText(menu, flows.isRunning() ? "Nothing connected" : "Starting\u2026");
        return;
    }
    MenuRows::addText(menu, counted(flows.flowCount(), "connection", "connections") + " \u00B7 " +
                                counted(apps.size(), "program", "programs"));
    if (flows.isLearning(secondsNow())) MenuRows::addText(menu, "Learning what is normal \u2014 not alerting yet");
    if (const auto& alerts = flows.recentAlerts(); !alerts.empty()) {
        QMenu* recent = MenuRows::addSubmenu(menu, "Recently New  " + std::to_string(alerts.size()));
        for (const auto& alert : alerts) {
            QMenu* one = MenuRows::addSubmenu(*recent, alert.displayName);
            MenuRows::addText(*one, alert.body());
            MenuRows::addItem(*one, "Mute " + alert.displayName, [weak, app = alert.app] { mute(weak, app); });
        }
    }
    const auto busiest = std::min<std::size_t>(apps.size(), 3);
    QMenu* busy = MenuRows::addSubmenu(menu, "Busiest  " + std::to_string(busiest));
    for (std::size_t i = 0; i < busiest; ++i)
        MenuRows::addText(*busy, apps[i].displayName + "  " + std::to_string(apps[i].flowCount) + " \u00B7 " +
                                     std::to_string(apps[i].hostCount) + " hosts");
}

}  // namespace pellory
