#pragma once
// The composition root: builds and owns the long-lived services and engines, wires their
// callbacks, starts them, and keeps the engine state the views show. Main thread only; every
// callback it installs holds it weakly.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "CoreKit/bindings/GestureSpec.h"
#include "CoreKit/bindings/Mapping.h"
#include "CoreKit/system/PermissionsMonitor.h"
#include "PlatformKit/dispatch/Clock.h"
#include "PlatformKit/dispatch/Signal.h"
#include "gestures/SystemGestureConflicts.h"

namespace pellory::platform {
class Defaults;
}

namespace pellory {

class ActionRunner;
class AppSettings;
class DiagnosticLog;
class GestureEngine;
class HotkeyEngine;
class LoginItemController;
class MappingStore;
class MouseGestureEngine;
class WindowSnapper;
class UpdateController;
class SnapPreviewWindow;
class Toast;
struct TouchFrame;

class AppCoordinator final : public std::enable_shared_from_this<AppCoordinator> {
    struct Token {};

public:
    // What the process supplies; tests pass their own store, log, toast and bindings file. The log
    // and the toast must outlive the coordinator.
    struct Environment {
        std::shared_ptr<platform::Defaults> defaults;  // null: Defaults::standard()
        DiagnosticLog& diagnostics;
        Toast& toast;
        std::optional<std::filesystem::path> mappingsFile;  // none: the store's default document
        std::string systemVersion;                          // for the launch line
    };

    // The delay between construction and start() at launch.
    static constexpr double startDelaySeconds = 3.0;

    // Builds and wires everything; starts nothing.
    static std::shared_ptr<AppCoordinator> create(Environment environment);
    AppCoordinator(Token, Environment environment);
    ~AppCoordinator();
    AppCoordinator(const AppCoordinator&) = delete;
    AppCoordinator& operator=(const AppCoordinator&) = delete;

    const std::shared_ptr<MappingStore>& store() const { return store_; }
    const std::shared_ptr<MouseGestureEngine>& mouseGestures() const { return mouseGestures_; }
    const std::shared_ptr<PermissionsMonitor>& permissions() const { return permissions_; }
    const std::shared_ptr<AppSettings>& settings() const { return settings_; }
    const std::shared_ptr<LoginItemController>& loginItem() const { return loginItem_; }
    const std::shared_ptr<WindowSnapper>& snapper() const { return snapper_; }
    const std::shared_ptr<HotkeyEngine>& hotkeys() const { return hotkeys_; }
    const std::shared_ptr<GestureEngine>& gestures() const { return gestures_; }
    const std::shared_ptr<ActionRunner>& actions() const { return actions_; }
    const std::shared_ptr<UpdateController>& updates() const { return updates_; }
    const SnapPreviewWindow& snapPreview() const { return *snapPreview_; }

    // Opens the settings window; installed by the tray label once it is shown. Not observable.
    std::function<void()> presentSettings;
    // Shows the first-run window; installed by the program before start().
    std::function<void(AppCoordinator&)> presentWelcome;
    void showWelcome();
    // Opens the settings window through presentSettings, or notes that the tray is not ready.
    void requestSettings();

    // Runs start() once, startDelaySeconds from now on the installed clock.
    void scheduleStart();
    // Opens the diagnostic run, writes the launch lines and starts the engines. Once per process.
    void start();

    // The seconds between start() and the launch toast.
    static constexpr double launchToastDelaySeconds = 2.0;

    // The master switch of every input engine; every assignment runs its reaction.
    bool isEnabled() const { return isEnabled_; }
    void setEnabled(bool enabled);
    bool isWindowSnappingEnabled() const;
    void setWindowSnappingEnabled(bool enabled);

    // Public so that other services (a restored backup) can bring the engines back.
    void startEngines();
    void startSnapping();
    // Stops everything and starts again while the master switch is on.
    void retryEngines();

    void requestPermission(Permission permission);
    void openPermissionSettings(Permission permission);
    // What keeps the hotkey engine from running: Accessibility before Input Monitoring; none
    // when it runs or failed for a reason no grant mends.
    std::optional<Permission> blockingPermission() const;
    // A view that watched the permissions (the first-run window) is done with the poll: it ends
    // unless the hotkey engine still waits for a grant.
    void releasePermissionPoll();

    const std::optional<std::string>& engineError() const { return engineError_; }
    const std::optional<std::string>& gestureError() const { return gestureError_; }
    const std::optional<std::string>& snapError() const { return snapError_; }
    bool isHotkeyEngineRunning() const;
    bool isGestureEngineRunning() const;

    // The touch inspector's feed: while on, contact frames reach latestFrame at most 60 times
    // a second.
    bool isInspecting() const { return isInspecting_; }
    void setInspecting(bool inspecting);
    // Null while none was shown.
    const std::shared_ptr<const TouchFrame>& latestFrame() const { return latestFrame_; }
    const std::optional<GestureSpec>& lastGesture() const { return lastGesture_; }
    void clearLastGesture();

    // The enabled trackpad-gesture bindings that collide with a gesture the desktop claims.
    std::vector<SystemGestureConflicts::MappingConflict> gestureConflicts() const;
    std::vector<SystemGestureConflicts::MappingConflict> gestureConflicts(const SystemGestureSettings& system) const;

    // The folder of the running program (its bundle).
    static std::filesystem::path bundlePath();
    // Whether the program lives where installed programs do, so that the program picker, which
    // lists installed desktop entries, can find it.
    static bool isInstalledInApplications();
    // The rule behind it: under /usr, /opt or the user's ~/.local.
    static bool isInstalledPath(const std::filesystem::path& path, const std::filesystem::path& home);

    // Emitted on the main thread after any of the state above changed.
    platform::Signal<> changed;

private:
    void wire();
    void startMouseGestures();
    void gesturesDidWake();
    void permissionsDidChange();
    void stopEngines();
    void stopWaitingForGrant();
    void runTriggered(const Mapping& mapping);
    void publishFrame(const TouchFrame& frame);
    void setEngineError(std::optional<std::string> error);
    void setGestureError(std::optional<std::string> error);
    void setSnapError(std::optional<std::string> error);
    void note(const std::string& category, const std::string& message);
    void announceLaunch();

    DiagnosticLog& diagnostics_;
    Toast& toast_;
    const std::string systemVersion_;

    // Built in this order.
    std::shared_ptr<MappingStore> store_;
    std::shared_ptr<MouseGestureEngine> mouseGestures_;
    std::shared_ptr<PermissionsMonitor> permissions_;
    std::shared_ptr<AppSettings> settings_;
    std::shared_ptr<UpdateController> updates_;
    std::shared_ptr<LoginItemController> loginItem_;
    std::shared_ptr<WindowSnapper> snapper_;
    std::unique_ptr<SnapPreviewWindow> snapPreview_;
    std::shared_ptr<HotkeyEngine> hotkeys_;
    std::shared_ptr<GestureEngine> gestures_;
    std::shared_ptr<ActionRunner> actions_;

    std::shared_ptr<const TouchFrame> latestFrame_;
    std::optional<GestureSpec> lastGesture_;
    double lastPublish_ = 0;
    bool isInspecting_ = false;
    bool isEnabled_ = true;
    std::optional<std::string> engineError_;
    std::optional<std::string> gestureError_;
    std::optional<std::string> snapError_;
    bool isRestartingEngines_ = false;
    // Set while the hotkey engine failed for want of a grant; the permission poll runs for it.
    bool hotkeysWaitForGrant_ = false;
    bool hasStarted_ = false;
    std::shared_ptr<platform::Cancellable> pendingStart_;
    std::shared_ptr<platform::Cancellable> pendingLaunchToast_;
    platform::ScopedConnection activationObserver_;
    platform::ScopedConnection wakeObserver_;
};

}  // namespace pellory
