#include "Pellory/app/AppCoordinator.h"

#include <utility>

#include "ActionKit/ActionRunner.h"
#include "CoreKit/bindings/MappingStore.h"
#include "CoreKit/input/KeyboardLayoutCache.h"
#include "CoreKit/logs/DiagnosticLog.h"
#include "CoreKit/logs/Log.h"
#include "CoreKit/selection/SelectionMode.h"
#include "CoreKit/settings/AppSettings.h"
#include "CoreKit/system/AppInfo.h"
#include "CoreKit/system/LoginItemController.h"
#include "Pellory/app/InputEngines.h"
#include "Pellory/app/InputEnginesWiring.h"
#include "Pellory/app/UpdateController.h"
#include "Pellory/ui/panels/Toast.h"
#include "PlatformKit/bundle/Bundle.h"
#include "PlatformKit/defaults/Defaults.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/files/Files.h"

namespace pellory {

namespace {

std::string stateWord(PermissionState state) { return isGranted(state) ? "granted" : "denied"; }

}  // namespace

std::shared_ptr<AppCoordinator> AppCoordinator::create(Environment environment) {
    auto coordinator = std::make_shared<AppCoordinator>(Token{}, std::move(environment));
    coordinator->wire();
    return coordinator;
}

AppCoordinator::AppCoordinator(Token, Environment environment)
    : diagnostics_(environment.diagnostics),
      toast_(environment.toast),
      systemVersion_(std::move(environment.systemVersion)),
      store_(std::make_shared<MappingStore>(std::move(environment.mappingsFile), diagnostics_)),
      permissions_(PermissionsMonitor::create()),
      settings_(std::make_shared<AppSettings>(
          environment.defaults ? std::move(environment.defaults) : platform::Defaults::standard(), diagnostics_)),
      updates_(std::make_shared<UpdateController>()),
      loginItem_(LoginItemController::create()),
      actions_(std::make_shared<ActionRunner>(diagnostics_)),
      inputEngines_(InputEngines::create({store_, permissions_, settings_, actions_, diagnostics_})) {}

AppCoordinator::~AppCoordinator() {
    if (pendingStart_) pendingStart_->cancel();
    if (pendingLaunchToast_) pendingLaunchToast_->cancel();
}

void AppCoordinator::wire() {
    // One wiring unit per subsystem, in construction order; their participants run in this order.
    wireInputEngines(*this);
}

void AppCoordinator::addParticipant(LifecycleParticipant participant) { lifecycle_.add(std::move(participant)); }

void AppCoordinator::scheduleStart() {
    if (pendingStart_ || hasStarted_) return;
    pendingStart_ = platform::mainQueue().asyncAfter(platform::seconds(startDelaySeconds), [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->start();
    });
}

void AppCoordinator::start() {
    if (hasStarted_) return;
    hasStarted_ = true;
    pendingStart_.reset();

    KeyboardLayoutCache::startObserving();
    toast_.isEnabled = [weak = weak_from_this()] {
        auto self = weak.lock();
        return !self || self->settings_->showConfirmations();
    };
    permissions_->refresh();
    if (!diagnostics_.beginSession())
        note("launch", "the previous run ended without a clean shutdown — a crash or a kill, not a Quit");
    std::string system = "Linux";
    if (!systemVersion_.empty()) system += " " + systemVersion_;
    note("launch", "Pellory " + AppInfo::version() + " (" + AppInfo::build() + ") — " + system +
                       ", accessibility=" + stateWord(permissions_->accessibility()) +
                       ", inputMonitoring=" + stateWord(permissions_->inputMonitoring()) +
                       ", mappings=" + std::to_string(store_->mappings().size()));
    note("launch", "selection bar=" + std::string(rawValue(settings_->selectionMode())) +
                       ", copy-on-select=" + (settings_->copyOnSelect() ? "on" : "off"));
    note("launch", "menu layout — " + AppSettings::describe(settings_->menuBarItems()));
    if (!settings_->hasCompletedWelcome()) showWelcome();
    announceLaunch();

    lifecycle_.start();
    Log::core().info("Started: the engines and the windows of the first launch are up");
}

void AppCoordinator::quit() { lifecycle_.quit(); }

void AppCoordinator::showWelcome() {
    if (presentWelcome) presentWelcome(*this);
}

void AppCoordinator::requestSettings() {
    if (presentSettings) {
        presentSettings();
        return;
    }
    note("window", "asked to open Settings before the tray icon was ready");
}

void AppCoordinator::announceLaunch() {
    // The process's footprint belongs to the system monitor; until it exists the toast has no detail.
    pendingLaunchToast_ =
        platform::mainQueue().asyncAfter(platform::seconds(launchToastDelaySeconds), [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->toast_.show("Pellory is running", Toast::Kind::done);
        });
}

std::filesystem::path AppCoordinator::bundlePath() { return platform::executableFolder(); }

bool AppCoordinator::isInstalledInApplications() {
    return isInstalledPath(bundlePath(), platform::files::homeDirectory());
}

bool AppCoordinator::isInstalledPath(const std::filesystem::path& path, const std::filesystem::path& home) {
    const auto normal = path.lexically_normal();
    const auto within = [&normal](const std::filesystem::path& prefix) {
        // Whole components only: /usr2 is not under /usr. The prefix itself is no program.
        const auto relative = normal.lexically_relative(prefix.lexically_normal());
        return !relative.empty() && relative != "." && *relative.begin() != "..";
    };
    if (!normal.is_absolute()) return false;
    return within("/usr") || within("/opt") || (home.is_absolute() && within(home / ".local"));
}

void AppCoordinator::note(const std::string& category, const std::string& message) {
    diagnostics_.note(category, message);
}

}  // namespace pellory
