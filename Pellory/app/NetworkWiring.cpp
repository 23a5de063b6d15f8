#include "Pellory/app/NetworkWiring.h"

#include <set>
#include <system_error>

#include "CoreKit/bindings/MappingStore.h"
#include "CoreKit/settings/AppSettings.h"
#include "NetKit/FilterController.h"
#include "NetKit/FlowMonitor.h"
#include "PlatformKit/bundle/Bundle.h"
#include "PlatformKit/bundle/InstallLayout.h"
#include "PlatformKit/services/SystemService.h"
#include "netshared/NetFilterReply.h"

namespace pellory {

namespace {

std::set<std::string> mutedSet(const AppSettings& settings) {
    const auto& paths = settings.networkMutedApps();
    return {paths.begin(), paths.end()};
}

}  // namespace

std::shared_ptr<FilterController> makeFilterController(const AppCoordinator::Environment& environment,
                                                       DiagnosticLog& diagnostics) {
    auto service = environment.filterService;
    if (!service)
        if (auto services = platform::installedSystemServices())
            service = services->service(FilterController::unitName);
    const auto filter = platform::InstallLayout::current().systemProgram(net::NetFilterIdentity::executableName);
    bool carries = false;
    if (environment.carriesFilter) {
        carries = *environment.carriesFilter;
    } else {
        std::error_code error;
        carries = std::filesystem::is_regular_file(filter, error);
    }
    return FilterController::create({.service = std::move(service),
                                     .carriesFilter = carries,
                                     .programFolder = filter.parent_path(),
                                     .log = &diagnostics,
                                     .hello = environment.filterHello});
}

std::shared_ptr<net::FlowMonitor> makeFlowMonitor(const AppCoordinator::Environment& environment,
                                                  const AppSettings& settings, DiagnosticLog& diagnostics) {
    return net::FlowMonitor::create({.directory = MappingStore::supportDirectory(),
                                     .muted = mutedSet(settings),
                                     .alertOnNewApps = alertsOnNewApps(settings.networkAlertMode()),
                                     .alertOnNewHosts = alertsOnNewHosts(settings.networkAlertMode()),
                                     .sampleSeconds = static_cast<int>(settings.networkSampleSeconds()),
                                     .learningStartedAt = settings.networkLearningStartedAt(),
                                     .source = environment.flowSource,
                                     .extensionSource = environment.flowExtensionSource,
                                     .resolver = {},
                                     .log = &diagnostics});
}

void wireNetwork(AppCoordinator& coordinator) {
    std::weak_ptr<AppCoordinator> weak = coordinator.shared_from_this();
    auto& flows = *coordinator.flows();
    flows.onAlert = [weak](const net::Alert& alert) {
        if (auto self = weak.lock()) self->notify(alert.title(), alert.body(), "net." + alert.app.stableIdentifier());
    };
    // Forgetting everything starts a learning period that must outlive this run.
    flows.onLearningStarted = [weak](double at) {
        if (auto self = weak.lock()) self->settings()->setNetworkLearningStartedAt(at);
    };
    // The source follows the filter: whenever it is read or changes, the monitor chooses again; a
    // filter that answers is read, whatever its service says.
    auto choose = [weak] {
        if (auto self = weak.lock()) self->flows()->useExtension(self->filter()->answers());
    };
    coordinator.filter()->changed.connect(choose);
    coordinator.filter()->refreshed.connect(choose);
    // While the socket table is read, each of its readings asks whether a filter answers now, so
    // one started meanwhile is used from the next reading on.
    flows.readingTaken.connect([weak] {
        auto self = weak.lock();
        if (self && !self->flows()->prefersExtension() && self->filter()->isAvailable()) self->filter()->checkAnswers();
    });

    std::weak_ptr<net::FlowMonitor> monitor = coordinator.flows();
    coordinator.addParticipant({
        .name = "network",
        .start =
            [weak] {
                auto self = weak.lock();
                if (self && self->settings()->isNetworkMonitorEnabled()) self->attachFlowWatcher();
            },
        .quit =
            [monitor] {
                if (auto flows = monitor.lock()) flows->quit();
            },
    });
}

void AppCoordinator::setNetworkMonitor(bool enabled) {
    if (enabled == settings_->isNetworkMonitorEnabled()) return;
    settings_->setNetworkMonitorEnabled(enabled);
    if (enabled) {
        if (!settings_->isNetworkMonitorEnabled()) return;
        attachFlowWatcher();
        return;
    }
    if (holdsFlowWatcher_) {
        holdsFlowWatcher_ = false;
        flows_->removeWatcher();
    }
}

void AppCoordinator::attachFlowWatcher() {
    if (holdsFlowWatcher_) return;
    syncFlowSettings();
    if (settings_->networkLearningStartedAt() == 0) settings_->setNetworkLearningStartedAt(flows_->beginLearning());
    holdsFlowWatcher_ = true;
    filter_->refresh();
    flows_->useExtension(filter_->answers());
    flows_->addWatcher();
}

void AppCoordinator::syncFlowSettings() {
    flows_->apply(mutedSet(*settings_), alertsOnNewApps(settings_->networkAlertMode()),
                  alertsOnNewHosts(settings_->networkAlertMode()), static_cast<int>(settings_->networkSampleSeconds()));
}

}  // namespace pellory
