#include "Pellory/app/AppCoordinator.h"

#include <utility>

#include "ActionKit/ActionRunner.h"
#include "ActionKit/WindowManager.h"
#include "ActionKit/WindowSnapper.h"
#include "CoreKit/bindings/MappingStore.h"
#include "CoreKit/input/KeyboardLayoutCache.h"
#include "CoreKit/logs/DiagnosticLog.h"
#include "CoreKit/logs/Log.h"
#include "CoreKit/selection/SelectionMode.h"
#include "CoreKit/settings/AppSettings.h"
#include "CoreKit/system/AppInfo.h"
#include "CoreKit/system/LoginItemController.h"
#include "HotkeyEngine/HotkeyEngine.h"
#include "MouseGestureKit/MouseGestureEngine.h"
#include "Pellory/app/UpdateController.h"
#include "Pellory/ui/panels/SnapPreviewWindow.h"
#include "Pellory/ui/panels/Toast.h"
#include "PlatformKit/bundle/Bundle.h"
#include "PlatformKit/defaults/Defaults.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/files/Files.h"
#include "PlatformKit/session/SessionEvents.h"
#include "PlatformKit/workspace/Workspace.h"
#include "gestures/GestureEngine.h"

namespace pellory {

namespace {

// Frames closer together than this are not shown; the inspector draws at most at 60 Hz.
constexpr double framePublishInterval = 1.0 / 60.0;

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
      mouseGestures_(MouseGestureEngine::create()),
      permissions_(PermissionsMonitor::create()),
      settings_(std::make_shared<AppSettings>(
          environment.defaults ? std::move(environment.defaults) : platform::Defaults::standard(), diagnostics_)),
      updates_(std::make_shared<UpdateController>()),
      loginItem_(LoginItemController::create()),
      snapper_(std::make_shared<WindowSnapper>(std::make_shared<WindowManager>())),
      snapPreview_(std::make_unique<SnapPreviewWindow>()),
      hotkeys_(std::make_shared<HotkeyEngine>(diagnostics_)),
      gestures_(std::make_shared<GestureEngine>(nullptr, diagnostics_)),
      actions_(std::make_shared<ActionRunner>(diagnostics_)) {}

AppCoordinator::~AppCoordinator() {
    if (pendingStart_) pendingStart_->cancel();
    if (pendingLaunchToast_) pendingLaunchToast_->cancel();
    // The engines' threads must not outlive the handlers that point back here.
    hotkeys_->stop();
    gestures_->stop();
    mouseGestures_->stop();
    snapper_->stop();
}

void AppCoordinator::wire() {
    std::weak_ptr<AppCoordinator> weak = weak_from_this();

    store_->onChange = [weak](const std::vector<Mapping>& mappings) {
        auto self = weak.lock();
        if (!self) return;
        self->hotkeys_->update(mappings);
        self->gestures_->update(mappings);
        self->mouseGestures_->update(mappings);
    };
    // Both engines call from a global queue; the action runs on the main thread.
    auto trigger = [weak](const Mapping& mapping) {
        platform::mainQueue().async([weak, mapping] {
            if (auto self = weak.lock()) self->runTriggered(mapping);
        });
    };
    hotkeys_->setOnTrigger(trigger);
    gestures_->setOnTrigger(trigger);
    gestures_->setOnRecognize([weak](const GestureSpec& gesture) {
        platform::mainQueue().async([weak, gesture] {
            auto self = weak.lock();
            if (!self || self->lastGesture_ == gesture) return;
            self->lastGesture_ = gesture;
            self->changed();
        });
    });
    snapper_->onPreview = [weak](std::optional<Rect> frame) {
        auto self = weak.lock();
        if (!self) return;
        if (frame)
            self->snapPreview_->show(*frame);
        else
            self->snapPreview_->hide();
    };
    permissions_->onStateChange = [weak] {
        if (auto self = weak.lock()) self->permissionsDidChange();
    };
}

void AppCoordinator::runTriggered(const Mapping& mapping) { actions_->run(mapping.action); }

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

    hotkeys_->update(store_->mappings());
    gestures_->update(store_->mappings());
    startMouseGestures();
    startEngines();
    wakeObserver_ = platform::sessionEvents()->observeDidWake([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->gesturesDidWake();
    });
    Log::core().info("Started: the engines and the windows of the first launch are up");
}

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

void AppCoordinator::startMouseGestures() {
    std::optional<std::string> frontmost;
    if (auto app = platform::workspace()->frontmostApplication()) frontmost = app->bundleIdentifier;
    mouseGestures_->setFrontmostApp(std::move(frontmost));
    activationObserver_ = platform::sessionEvents()->observeDidActivateApplication(
        [weak = weak_from_this()](std::optional<platform::RunningApplication> app) {
            auto self = weak.lock();
            if (!self) return;
            self->mouseGestures_->setFrontmostApp(app ? app->bundleIdentifier : std::nullopt);
        });
    mouseGestures_->onNote = [weak = weak_from_this()](const std::string& text) {
        if (auto self = weak.lock()) self->note("mouse", text);
    };
    mouseGestures_->onGesture = [weak = weak_from_this()](const Mapping& mapping) {
        if (auto self = weak.lock()) self->runTriggered(mapping);
    };
    mouseGestures_->update(store_->mappings());
}

void AppCoordinator::gesturesDidWake() {
    if (!gestures_->isRunning()) return;
    gestures_->stop();
    if (auto started = gestures_->start(); !started) {
        note("gesture", "woke from sleep — could not reopen the trackpad stream: " + started.error().description());
        Log::gesture().error("Reopening after wake failed: {public}", started.error().description());
        return;
    }
    note("gesture", "woke from sleep — trackpad stream reopened");
}

void AppCoordinator::setEnabled(bool enabled) {
    isEnabled_ = enabled;
    if (enabled) {
        startEngines();
    } else {
        stopEngines();
        // Nothing waits for a grant while the engines are off.
        stopWaitingForGrant();
    }
    changed();
}

bool AppCoordinator::isWindowSnappingEnabled() const { return settings_->isWindowSnappingEnabled(); }

void AppCoordinator::setWindowSnappingEnabled(bool enabled) {
    settings_->setWindowSnappingEnabled(enabled);
    if (enabled)
        startSnapping();
    else
        snapper_->stop();
    changed();
}

void AppCoordinator::startEngines() {
    isRestartingEngines_ = true;
    permissions_->refresh();
    mouseGestures_->setMasterEnabled(true);
    if (auto started = hotkeys_->start(); !started) {
        const std::string reason = started.error().description();
        // Polling helps only when a grant is what is missing; without an input backend no
        // grant changes anything. Set before the error is announced: views read
        // blockingPermission() then.
        const bool waitsForGrant = started.error().isPermissionMissing();
        if (!waitsForGrant) stopWaitingForGrant();
        hotkeysWaitForGrant_ = waitsForGrant;
        setEngineError(reason);
        Log::core().error("Hotkey engine did not start: {public}", reason);
        note("launch", "hotkey engine did not start: " + reason);
        if (waitsForGrant) permissions_->beginPolling(1.0);
    } else {
        setEngineError(std::nullopt);
        hotkeysWaitForGrant_ = false;
        permissions_->endPolling();
    }
    startSnapping();
    if (auto started = gestures_->start(); !started) {
        const std::string reason = started.error().description();
        setGestureError(reason);
        Log::gesture().error("Gesture engine did not start: {public}", reason);
    } else {
        setGestureError(std::nullopt);
    }
    isRestartingEngines_ = false;
}

void AppCoordinator::startSnapping() {
    if (!isWindowSnappingEnabled() || !isEnabled_) return;
    if (auto started = snapper_->start(); !started) {
        const std::string reason = started.error().description();
        setSnapError(reason);
        Log::action().error("Window snapping did not start: {public}", reason);
    } else {
        setSnapError(std::nullopt);
    }
}

void AppCoordinator::stopEngines() {
    hotkeys_->stop();
    gestures_->stop();
    mouseGestures_->setMasterEnabled(false);
    snapper_->stop();
    setEngineError(std::nullopt);
    setGestureError(std::nullopt);
}

void AppCoordinator::retryEngines() {
    stopEngines();
    if (isEnabled_) startEngines();
}

void AppCoordinator::permissionsDidChange() {
    // startEngines() refreshes the permissions itself and must not be restarted under itself.
    if (isRestartingEngines_ || !isEnabled_) return;
    if (!engineError_) {
        hotkeysWaitForGrant_ = false;
        permissions_->endPolling();
        return;
    }
    if (!isGranted(permissions_->accessibility())) return;
    Log::core().info("Permission granted — restarting engines");
    stopEngines();
    if (isEnabled_) startEngines();
    // A request from a view may have started the poll; with nothing left to grant it watches
    // for nothing, even though the engine still fails for another reason.
    if (!hotkeysWaitForGrant_ && permissions_->inputMonitoring() != PermissionState::denied) permissions_->endPolling();
}

void AppCoordinator::requestPermission(Permission permission) {
    switch (permission) {
    case Permission::accessibility:
        permissions_->promptForAccessibility();
        permissions_->openSettings(Permission::accessibility);
        break;
    case Permission::inputMonitoring: {
        const PermissionState before = permissions_->inputMonitoring();
        permissions_->requestInputMonitoring();
        // The system asks by itself only while the answer is undetermined.
        if (before == PermissionState::denied) permissions_->openSettings(Permission::inputMonitoring);
        break;
    }
    }
}

void AppCoordinator::openPermissionSettings(Permission permission) { permissions_->openSettings(permission); }

void AppCoordinator::releasePermissionPoll() {
    if (!hotkeysWaitForGrant_) permissions_->endPolling();
}

void AppCoordinator::stopWaitingForGrant() {
    if (std::exchange(hotkeysWaitForGrant_, false)) permissions_->endPolling();
}

std::optional<Permission> AppCoordinator::blockingPermission() const {
    // A failure no grant can mend is blocked by no permission.
    if (!engineError_ || !hotkeysWaitForGrant_) return std::nullopt;
    if (!isGranted(permissions_->accessibility())) return Permission::accessibility;
    if (!isGranted(permissions_->inputMonitoring())) return Permission::inputMonitoring;
    return std::nullopt;
}

bool AppCoordinator::isHotkeyEngineRunning() const { return hotkeys_->isRunning(); }

bool AppCoordinator::isGestureEngineRunning() const { return gestures_->isRunning(); }

void AppCoordinator::setInspecting(bool inspecting) {
    isInspecting_ = inspecting;
    if (inspecting) {
        gestures_->setOnFrame([weak = weak_from_this()](const TouchFrame& frame) {
            platform::mainQueue().async([weak, frame] {
                if (auto self = weak.lock()) self->publishFrame(frame);
            });
        });
    } else {
        gestures_->setOnFrame(nullptr);
        latestFrame_.reset();
    }
    changed();
}

void AppCoordinator::publishFrame(const TouchFrame& frame) {
    if (!isInspecting_ || frame.timestamp < lastPublish_ + framePublishInterval) return;
    lastPublish_ = frame.timestamp;
    latestFrame_ = std::make_shared<const TouchFrame>(frame);
    changed();
}

std::vector<SystemGestureConflicts::MappingConflict> AppCoordinator::gestureConflicts() const {
    return gestureConflicts(SystemGestureSettings::current());
}

std::vector<SystemGestureConflicts::MappingConflict> AppCoordinator::gestureConflicts(
    const SystemGestureSettings& system) const {
    return SystemGestureConflicts::scan(store_->mappings(), system);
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

void AppCoordinator::clearLastGesture() {
    if (!lastGesture_) return;
    lastGesture_.reset();
    changed();
}

void AppCoordinator::setEngineError(std::optional<std::string> error) {
    if (engineError_ == error) return;
    engineError_ = std::move(error);
    changed();
}

void AppCoordinator::setGestureError(std::optional<std::string> error) {
    if (gestureError_ == error) return;
    gestureError_ = std::move(error);
    changed();
}

void AppCoordinator::setSnapError(std::optional<std::string> error) {
    if (snapError_ == error) return;
    snapError_ = std::move(error);
    changed();
}

void AppCoordinator::note(const std::string& category, const std::string& message) {
    diagnostics_.note(category, message);
}

}  // namespace pellory
