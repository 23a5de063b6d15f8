#pragma once
// The composition root: builds and owns the long-lived services in order, runs each subsystem's
// wiring unit, and keeps the one ordered list of lifecycle participants. Main thread only; every
// callback it installs holds it weakly.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "CoreKit/bindings/FanPreset.h"
#include "FanKit/FanMonitor.h"
#include "MonitorKit/LocalServers.h"
#include "MonitorKit/SystemMonitor.h"
#include "Pellory/app/Lifecycle.h"
#include "PlatformKit/dispatch/Clock.h"
#include "netshared/FlowSource.h"

namespace pellory::platform {
class Defaults;
}

namespace pellory {

class ActionRunner;
class AppSettings;
class AwakeController;
class ClipboardMonitor;
class DiagnosticLog;
class FanController;
class FilterController;
class InputEngines;
class LidWatcher;
class LocalServerMonitor;
class LoginItemController;
class MappingStore;
class Notepad;
class PermissionsMonitor;
class PomodoroController;
class UpdateController;
class Vault;
class Toast;
namespace selection {
class SelectionController;
}
class StaticFileServer;
namespace platform {
class SystemService;
}
namespace net {
class FlowMonitor;
}
struct PomodoroConfig;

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
        // The fans' command channel and the die sensors; without a channel the program has no fan
        // monitor, no fan controller and no fans section (most tests build it so).
        FanMonitor::TransportFactory fanTransport;
        std::shared_ptr<platform::TemperatureSensors> dieSensors;
        // Builds the fan controller; unset, the program's own over fanTransport.
        std::function<std::shared_ptr<FanController>(const FanMonitor::TransportFactory&, DiagnosticLog&)>
            makeFanControl;
        // The process operations behind the local servers; unset, the system's own.
        std::optional<ProcessControl> processControl;
        // Where the system monitor reads from.
        SystemSources systemSources;
        // The network filter program's flow source; unset, preferring the filter falls back to
        // the socket table at once.
        std::function<std::shared_ptr<net::FlowSource>()> flowExtensionSource;
        // The socket-table source for an interval; unset, the live socket table.
        std::function<std::shared_ptr<net::FlowSource>(int)> flowSource;
        // The filter program's system service; unset, the installed backend's unit, if any.
        std::shared_ptr<platform::SystemService> filterService;
        // Whether this copy carries the filter program; unset, whether it lies beside Pellory.
        std::optional<bool> carriesFilter;
        // Says the pinned hello to the filter's socket and tells whether it answered (blocks;
        // asked off the main thread); unset, no filter answers.
        std::function<bool()> filterHello;
    };

    // The delay between construction and start() at launch.
    static constexpr double startDelaySeconds = 3.0;

    // Builds and wires everything; starts nothing.
    static std::shared_ptr<AppCoordinator> create(Environment environment);
    AppCoordinator(Token, Environment environment);
    ~AppCoordinator();
    AppCoordinator(const AppCoordinator&) = delete;
    AppCoordinator& operator=(const AppCoordinator&) = delete;

    // The focus timer's configuration: 25-minute focus, 5- and 15-minute breaks, a long break
    // after every fourth focus, moving on by itself and keeping the computer awake while focusing.
    static PomodoroConfig defaultPomodoroConfig();
    // The note's saves wait this long after the last keystroke.
    static constexpr double notepadDebounceSeconds = 0.5;

    const std::shared_ptr<MappingStore>& store() const { return store_; }
    const std::shared_ptr<Notepad>& notepad() const { return notepad_; }
    const std::shared_ptr<Vault>& vault() const { return vault_; }
    const std::shared_ptr<AwakeController>& awake() const { return awake_; }
    const std::shared_ptr<LidWatcher>& lid() const { return lid_; }
    const std::shared_ptr<LocalServerMonitor>& servers() const { return servers_; }
    // Made stopped; only the Serve a Folder panel starts it, and quitting stops it.
    const std::shared_ptr<StaticFileServer>& fileServer() const { return fileServer_; }
    const std::shared_ptr<PermissionsMonitor>& permissions() const { return permissions_; }
    const std::shared_ptr<AppSettings>& settings() const { return settings_; }
    const std::shared_ptr<SystemMonitor>& monitor() const { return monitor_; }
    // This process's memory footprint, read now from where the system monitor reads.
    std::optional<std::uint64_t> processFootprint() const;
    // Where the system's figures are read from ("/" but in tests).
    const std::filesystem::path& systemRoot() const { return systemRoot_; }
    // The preferences store the settings read (a restored backup writes it, then reloads them).
    const std::shared_ptr<platform::Defaults>& defaults() const { return defaults_; }
    const std::shared_ptr<UpdateController>& updates() const { return updates_; }
    const std::shared_ptr<LoginItemController>& loginItem() const { return loginItem_; }
    const std::shared_ptr<ActionRunner>& actions() const { return actions_; }
    const std::shared_ptr<InputEngines>& inputEngines() const { return inputEngines_; }
    const std::shared_ptr<PomodoroController>& pomodoro() const { return pomodoro_; }
    // Null when built without a fan channel.
    const std::shared_ptr<FanMonitor>& fans() const { return fans_; }
    const std::shared_ptr<FanController>& fanControl() const { return fanControl_; }
    const std::shared_ptr<ClipboardMonitor>& clipboard() const { return clipboard_; }
    const std::shared_ptr<selection::SelectionController>& selection() const { return selection_; }
    const std::shared_ptr<FilterController>& filter() const { return filter_; }
    const std::shared_ptr<net::FlowMonitor>& flows() const { return flows_; }

    // Turns the network monitor on or off and keeps the choice; on, it holds one watcher on the
    // flow monitor with the source the filter's state allows.
    void setNetworkMonitor(bool enabled);
    // Hands the network settings to the flow monitor.
    void syncFlowSettings();
    // Holds the coordinator's one flow watcher, when it holds none yet.
    void attachFlowWatcher();

    // Whether the desktop shows the tray item. Without a tray the program is reached by launching it
    // again, and its texts say so. Set by the program before its windows are made.
    bool trayShows = true;
    // Whether the tray item is the top bar's (GNOME Shell's, drawn by Pellory's extension), where the
    // texts speak of the top bar rather than a tray. Set with trayShows.
    bool trayInTopBar = false;
    // Sets both as the desktop now shows the item (a tray watcher that comes late, GNOME's
    // extension switched off or on), telling trayChanged when either changed.
    void setTray(bool shows, bool inTopBar);
    platform::Signal<> trayChanged;
    // Opens the settings window; installed by the tray label once it is shown. Not observable.
    std::function<void()> presentSettings;
    // Shows the first-run window; installed by the program before start().
    // `byUser`: asked for now, so the window comes to the user; at launch it shows as any new
    // window, which must not take the focus from what the user is doing.
    std::function<void(AppCoordinator&, bool byUser)> presentWelcome;
    void showWelcome(bool byUser = true);
    // Opens the settings window through presentSettings, or notes that the tray is not ready.
    void requestSettings();
    // Shows the settings tab with this title when the window has one; installed by whoever owns
    // the settings window.
    std::function<void(const std::string& title)> selectSettingsTab;
    // Opens the settings window on its Clipboard tab.
    void showClipboard();

    // The note window's hooks, installed by the window once it exists: toggleNotepad shows the
    // note, or hides it when it is shown; hideNotepadPanel hides it only while it is the panel
    // under the tray icon.
    std::function<void()> toggleNotepad;
    std::function<void()> hideNotepadPanel;
    // Shows or hides the note, or notes that there is no note window to do it.
    void showNotepad();
    // Appends a passage to the note, which is saved at once, and confirms with a toast.
    void sendToNotepad(const std::string& text);

    // Shows a desktop notification now; a later one with the same identifier replaces it, and
    // none gives each its own. A notification that cannot be shown is only logged.
    void notify(const std::string& title, const std::string& body,
                const std::optional<std::string>& replacing = std::nullopt);
    // Applies a fan preset and confirms what was asked with a toast; a preset the controller did
    // not take, or cannot boost now, shows nothing (its own notices say why).
    void runFanPreset(FanPreset preset);
    // The toast's second line for a boost step: the speeds the fans are held at, or the level.
    std::string fanStepDetail(FanPreset preset) const;
    // Asks before fans the helper has no record of are handed back; true when confirmed. A modal
    // warning unless replaced (tests answer it themselves).
    std::function<bool()> confirmHandBackAnyway;
    // Asks, and when confirmed hands those fans back and says so; returns whether it did.
    bool handBackFansAnyway();

    // The diagnostic log and the toast, for the wiring units.
    DiagnosticLog& diagnostics() { return diagnostics_; }
    Toast& toast() { return toast_; }

    // Appends to the one ordered list of participants (see Lifecycle for the order of each hook).
    void addParticipant(LifecycleParticipant participant);
    // The participants' names in the order their hooks run at start.
    std::vector<std::string> participantNames() const { return lifecycle_.names(); }

    // Runs start() once, startDelaySeconds from now on the installed clock.
    void scheduleStart();
    // Opens the diagnostic run, asks a reading of the permissions, then starts every participant;
    // the launch lines follow once that reading has been applied. Once per process.
    void start();
    // The program terminates: every participant's quit hook, the last registered first, and no
    // session notification after it. Once.
    void quit();
    // Runs `done` on the main thread once the vault's writes and the keys' keychain calls asked so
    // far have finished; the vault takes no other work from then on.
    void settleWrites(std::function<void()> done);

    // The seconds between start() and the launch toast.
    static constexpr double launchToastDelaySeconds = 2.0;
    // What the launch says instead of its usual note when an unreadable file was moved aside: the
    // toast's message and detail.
    std::optional<std::pair<std::string, std::string>> movedAsideNotice() const;
    // The launch's toast for the files moved aside: a title and a detail.
    static std::optional<std::pair<std::string, std::string>> movedAsideText(
        const std::optional<std::filesystem::path>& settingsFile,
        const std::optional<std::filesystem::path>& bindingsFile, const std::filesystem::path& home);
    void warnRegardless(const std::string& message, const std::string& detail);

    // The folder of the running program (its bundle).
    static std::filesystem::path bundlePath();
    // Whether the program lives where installed programs do, so that the program picker, which
    // lists installed desktop entries, can find it.
    static bool isInstalledInApplications();
    // The rule behind it: under /usr, /opt or the user's ~/.local.
    static bool isInstalledPath(const std::filesystem::path& path, const std::filesystem::path& home);

private:
    void wire();
    void note(const std::string& category, const std::string& message);
    void announceLaunch();
    // The launch lines: the program, the system and the permissions as last read, the settings.
    void noteLaunch();
    // One line on how the vault can be unlocked here.
    void logBiometrics();

    DiagnosticLog& diagnostics_;
    Toast& toast_;
    const std::string systemVersion_;
    const std::shared_ptr<platform::Defaults> defaults_;
    const std::filesystem::path systemRoot_;

    // Built in this order: each service only after those it is given.
    std::shared_ptr<MappingStore> store_;
    std::shared_ptr<Notepad> notepad_;
    std::shared_ptr<Vault> vault_;
    std::shared_ptr<AwakeController> awake_;
    std::shared_ptr<LidWatcher> lid_;
    std::shared_ptr<LocalServerMonitor> servers_;
    std::shared_ptr<StaticFileServer> fileServer_;
    std::shared_ptr<PermissionsMonitor> permissions_;
    std::shared_ptr<AppSettings> settings_;
    std::shared_ptr<SystemMonitor> monitor_;
    std::shared_ptr<FanMonitor> fans_;
    std::shared_ptr<FilterController> filter_;
    std::shared_ptr<PomodoroController> pomodoro_;
    std::shared_ptr<UpdateController> updates_;
    std::shared_ptr<LoginItemController> loginItem_;
    std::shared_ptr<ActionRunner> actions_;
    std::shared_ptr<InputEngines> inputEngines_;
    std::shared_ptr<selection::SelectionController> selection_;
    std::shared_ptr<FanController> fanControl_;
    std::shared_ptr<ClipboardMonitor> clipboard_;
    std::shared_ptr<net::FlowMonitor> flows_;
    bool holdsFlowWatcher_ = false;

    Lifecycle lifecycle_;
    bool hasStarted_ = false;
    std::shared_ptr<platform::Cancellable> pendingStart_;
    std::shared_ptr<platform::Cancellable> pendingLaunchToast_;
};

}  // namespace pellory
