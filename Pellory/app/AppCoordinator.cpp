#include "Pellory/app/AppCoordinator.h"

#include <utility>

#include "ActionKit/ActionRunner.h"
#include "AwakeKit/AwakeController.h"
#include "AwakeKit/LidWatcher.h"
#include "ClipboardKit/ClipboardMonitor.h"
#include "CoreKit/bindings/MappingStore.h"
#include "CoreKit/input/EventTap.h"
#include "CoreKit/input/KeyboardLayoutCache.h"
#include "CoreKit/logs/DiagnosticLog.h"
#include "CoreKit/logs/Log.h"
#include "CoreKit/selection/SelectionMode.h"
#include "CoreKit/settings/AppSettings.h"
#include "CoreKit/system/AppInfo.h"
#include "CoreKit/system/Keychain.h"
#include "CoreKit/system/LoginItemController.h"
#include "FanKit/FanController.h"
#include "MonitorKit/Formats.h"
#include "MonitorKit/LocalServerMonitor.h"
#include "NetKit/FilterController.h"
#include "NetKit/FlowMonitor.h"
#include "NotepadKit/Notepad.h"
#include "Pellory/app/AwakeWiring.h"
#include "Pellory/app/ClipboardWiring.h"
#include "Pellory/app/FanWiring.h"
#include "Pellory/app/InputEngines.h"
#include "Pellory/app/InputEnginesWiring.h"
#include "Pellory/app/MonitorWiring.h"
#include "Pellory/app/NetworkWiring.h"
#include "Pellory/app/NotepadWiring.h"
#include "Pellory/app/PomodoroWiring.h"
#include "Pellory/app/SelectionWiring.h"
#include "Pellory/app/UpdateController.h"
#include "Pellory/selection/QtNumberLocale.h"
#include "Pellory/selection/SelectionController.h"
#include "Pellory/selection/SelectionWindows.h"
#include "Pellory/ui/panels/Toast.h"
#include "PlatformKit/auth/OwnerAuthentication.h"
#include "PlatformKit/bundle/Bundle.h"
#include "PlatformKit/defaults/Defaults.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/fans/TemperatureSensors.h"
#include "PlatformKit/files/Files.h"
#include "PlatformKit/foundation/UUID.h"
#include "PlatformKit/net/HTTPSession.h"
#include "PlatformKit/notifications/Notifications.h"
#include "PlatformKit/workspace/Workspace.h"
#include "PomodoroKit/PomodoroController.h"
#include "VaultKit/Vault.h"
#include "WebServerKit/StaticFileServer.h"

namespace pellory {

namespace {

std::string stateWord(PermissionState state) { return isGranted(state) ? "granted" : "denied"; }

ClipboardPolicy clipboardPolicy(const AppSettings& settings) {
    return {.excludedBundleIDs = ClipboardPolicy::defaultExclusions(),
            .maximumTextLength = 128000,
            .maximumItems = static_cast<int>(settings.clipboardMaximumItems()),
            .clearOnQuit = settings.clipboardClearOnQuit()};
}

// A computer whose die sensors were not given has none to read.
class NoDieSensors final : public platform::TemperatureSensors {
public:
    std::expected<std::vector<platform::DieSensor>, std::string> dieSensors() override {
        return std::vector<platform::DieSensor>{};
    }
    std::optional<double> readCelsius(const platform::DieSensor&) override { return std::nullopt; }
};

std::shared_ptr<FanMonitor> makeFans(const AppCoordinator::Environment& environment, DiagnosticLog& diagnostics) {
    if (!environment.fanTransport) return nullptr;
    return std::make_shared<FanMonitor>(
        environment.fanTransport, environment.dieSensors ? environment.dieSensors : std::make_shared<NoDieSensors>(),
        &diagnostics);
}

std::shared_ptr<FanController> makeFanControl(const AppCoordinator::Environment& environment,
                                              DiagnosticLog& diagnostics) {
    if (!environment.fanTransport) return nullptr;
    if (environment.makeFanControl) return environment.makeFanControl(environment.fanTransport, diagnostics);
    return FanController::make(environment.fanTransport, {.log = &diagnostics});
}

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
      defaults_(environment.defaults ? std::move(environment.defaults) : platform::Defaults::standard()),
      systemRoot_(environment.systemSources.root),
      store_(std::make_shared<MappingStore>(std::move(environment.mappingsFile), diagnostics_)),
      notepad_(std::make_shared<Notepad>(std::nullopt, platform::seconds(notepadDebounceSeconds), diagnostics_)),
      vault_(Vault::make(VaultKeychain(), {.authentication = platform::installedOwnerAuthentication()})),
      awake_(std::make_shared<AwakeController>()),
      lid_(std::make_shared<LidWatcher>(LidJournal(defaults_))),
      servers_(std::make_shared<LocalServerMonitor>(
          environment.processControl ? std::move(*environment.processControl) : ProcessControl::live(), diagnostics_)),
      fileServer_(std::make_shared<StaticFileServer>(&diagnostics_)),
      permissions_(PermissionsMonitor::create()),
      settings_(std::make_shared<AppSettings>(defaults_, diagnostics_)),
      monitor_(std::make_shared<SystemMonitor>(std::move(environment.systemSources))),
      fans_(makeFans(environment, diagnostics_)),
      filter_(makeFilterController(environment, diagnostics_)),
      pomodoro_(std::make_shared<PomodoroController>(defaultPomodoroConfig())),
      updates_(std::make_shared<UpdateController>()),
      loginItem_(LoginItemController::create()),
      actions_(std::make_shared<ActionRunner>(diagnostics_)),
      inputEngines_(InputEngines::create({store_, permissions_, settings_, actions_, diagnostics_})),
      selection_(selection::SelectionController::create({.settings = *settings_,
                                                         .log = diagnostics_,
                                                         .bar = selection::makeSelectionBarWindow(),
                                                         .results = selection::makeSelectionResultWindow(),
                                                         .mouseLocation = selection::pointerLocation,
                                                         .home = platform::files::homeDirectory().string(),
                                                         .numberLocale = selection::numberLocale(QLocale::system()),
                                                         .http = platform::HTTPSession::shared(),
                                                         .locatePointer = selection::locatePointer})),
      fanControl_(makeFanControl(environment, diagnostics_)),
      clipboard_(std::make_shared<ClipboardMonitor>(clipboardPolicy(*settings_), settings_->isClipboardEnabled(),
                                                    MappingStore::supportDirectory())),
      flows_(makeFlowMonitor(environment, *settings_, diagnostics_)) {}

PomodoroConfig AppCoordinator::defaultPomodoroConfig() {
    return {.focusMinutes = 25,
            .shortBreakMinutes = 5,
            .longBreakMinutes = 15,
            .sessionsBeforeLongBreak = 4,
            .autoAdvance = true,
            .keepAwakeDuringFocus = true};
}

AppCoordinator::~AppCoordinator() {
    if (pendingStart_) pendingStart_->cancel();
    if (pendingLaunchToast_) pendingLaunchToast_->cancel();
}

void AppCoordinator::wire() {
    // One wiring unit per subsystem; their participants start in this order and quit in reverse,
    // so the note is written before the clipboard history is forgotten.
    wireInputEngines(*this);
    wireSelection(*this);
    wireAwake(*this);
    wireNetwork(*this);
    wireFans(*this);
    wirePomodoro(*this);
    wireClipboard(*this);
    wireNotepad(*this);
    wireMonitors(*this);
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
    // The launch lines name the permissions: they are written once this reading has been applied.
    permissions_->refresh([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->noteLaunch();
    });
    // An opener that fails once it runs (none installed, or it refused) is said on screen.
    platform::workspace()->setOpenFailureHandler(
        [weak = weak_from_this()](const std::string& title, const std::string& reason) {
            if (auto self = weak.lock()) self->warnRegardless(title, reason);
        });
    if (!diagnostics_.beginSession())
        note("launch", "the previous run ended without a clean shutdown — a crash or a kill, not a Quit");
    // The welcome window is built on a turn of its own: with the start it was one long wait of
    // the event loop.
    if (!settings_->hasCompletedWelcome())
        platform::mainQueue().async([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->showWelcome(/*byUser=*/false);
        });
    announceLaunch();

    lifecycle_.start();
    // The engines' taps are made on their own threads: the program is up once they have answered
    // and those answers have been taken in.
    EventTap::afterStarts([] {
        platform::mainQueue().async(
            [] { Log::core().info("Started: the engines and the windows of the first launch are up"); });
    });
}

void AppCoordinator::noteLaunch() {
    std::string system = "Linux";
    if (!systemVersion_.empty()) system += " " + systemVersion_;
    note("launch", "Pellory " + AppInfo::version() + " (" + AppInfo::build() + ") — " + system +
                       ", accessibility=" + stateWord(permissions_->accessibility()) +
                       ", inputMonitoring=" + stateWord(permissions_->inputMonitoring()) +
                       ", mappings=" + std::to_string(store_->mappings().size()));
    note("launch", "selection bar=" + std::string(rawValue(settings_->selectionMode())) +
                       ", copy-on-select=" + (settings_->copyOnSelect() ? "on" : "off"));
    note("launch", "menu layout — " + AppSettings::describe(settings_->menuBarItems()));
    logBiometrics();
}

void AppCoordinator::quit() { lifecycle_.quit(); }

void AppCoordinator::settleWrites(std::function<void()> done) {
    vault_->settle([done = std::move(done)]() mutable { Keychain::afterQueued(std::move(done)); });
}

void AppCoordinator::showWelcome(bool byUser) {
    if (presentWelcome) presentWelcome(*this, byUser);
}

void AppCoordinator::setTray(bool shows, bool inTopBar) {
    if (trayShows == shows && trayInTopBar == inTopBar) return;
    trayShows = shows;
    trayInTopBar = inTopBar;
    Log::core().info(!shows     ? "The desktop shows Pellory's item nowhere now"
                     : inTopBar ? "The desktop shows Pellory's item in the top bar now"
                                : "The desktop shows Pellory's item in its tray now");
    trayChanged();
}

void AppCoordinator::requestSettings() {
    if (presentSettings) {
        presentSettings();
        return;
    }
    note("window", "asked to open Settings before the tray icon was ready");
}

void AppCoordinator::showClipboard() {
    if (!presentSettings) {
        note("window", "asked to open Settings before the tray icon was ready");
        return;
    }
    presentSettings();
    if (selectSettingsTab) selectSettingsTab("Clipboard");
}

void AppCoordinator::showNotepad() {
    if (toggleNotepad) {
        toggleNotepad();
        return;
    }
    note("window", "asked to show the note before its window was ready");
}

void AppCoordinator::sendToNotepad(const std::string& text) {
    // A failed save has said so in its own toast, which this one must not cover.
    if (!notepad_->append(text)) return;
    toast_.show("Added to the note", Toast::Kind::done, std::to_string(notepad_->wordCount()) + " words");
}

void AppCoordinator::notify(const std::string& title, const std::string& body,
                            const std::optional<std::string>& replacing) {
    platform::UserNotification notification{replacing.value_or(platform::UUID::random().uuidString()), title, body};
    // The answer may come on the backend's own thread: it touches only the log.
    platform::notifications()->post(std::move(notification), [](std::optional<platform::NotificationError> error) {
        if (error) Log::core().notice("Notifications unavailable: {public}", error->description());
    });
}

std::optional<std::pair<std::string, std::string>> AppCoordinator::movedAsideNotice() const {
    return movedAsideText(defaults_->movedAside(), store_->movedAside(), platform::files::homeDirectory());
}

std::optional<std::pair<std::string, std::string>> AppCoordinator::movedAsideText(
    const std::optional<std::filesystem::path>& settingsFile, const std::optional<std::filesystem::path>& bindingsFile,
    const std::filesystem::path& home) {
    if (!settingsFile && !bindingsFile) return std::nullopt;
    // A toast is narrow: file names, and each folder once, the home folder as "~".
    const auto folder = [&home](const std::filesystem::path& file) {
        const auto parent = file.parent_path();
        const auto inHome = parent.lexically_relative(home);
        if (!home.empty() && !inHome.empty() && *inHome.begin() != "..")
            return (std::filesystem::path("~") / inHome).lexically_normal().string();
        return parent.string();
    };
    const auto name = [](const std::filesystem::path& file) { return "\u201C" + file.filename().string() + "\u201D"; };
    if (settingsFile && bindingsFile) {
        const bool together = settingsFile->parent_path() == bindingsFile->parent_path();
        const std::string where =
            together ? name(*settingsFile) + " and " + name(*bindingsFile) + " in " + folder(*settingsFile)
                     : name(*settingsFile) + " in " + folder(*settingsFile) + " and " + name(*bindingsFile) + " in " +
                           folder(*bindingsFile);
        return std::pair{std::string("Your settings and bindings could not be read"),
                         "The damaged files were moved aside as " + where + ". Pellory started afresh."};
    }
    if (settingsFile)
        return std::pair{std::string("Your settings could not be read"),
                         "The damaged file was moved aside as " + name(*settingsFile) + " in " + folder(*settingsFile) +
                             ". Pellory started with its default settings."};
    return std::pair{std::string("Your shortcuts and gestures could not be read"),
                     "The damaged file was moved aside as " + name(*bindingsFile) + " in " + folder(*bindingsFile) +
                         ". None are set up now."};
}

// Said even with confirmations off: a warning is not one.
void AppCoordinator::warnRegardless(const std::string& message, const std::string& detail) {
    const auto gate = std::exchange(toast_.isEnabled, [] { return true; });
    toast_.show(message, Toast::Kind::warning, detail);
    toast_.isEnabled = gate;
}

void AppCoordinator::announceLaunch() {
    pendingLaunchToast_ =
        platform::mainQueue().asyncAfter(platform::seconds(launchToastDelaySeconds), [weak = weak_from_this()] {
            auto self = weak.lock();
            if (!self) return;
            // A file moved aside is said where the user looks, in place of the launch note.
            if (auto notice = self->movedAsideNotice()) {
                self->warnRegardless(notice->first, notice->second);
                return;
            }
            const auto footprint = self->processFootprint();
            if (!footprint) {
                self->toast_.show("Pellory is running", Toast::Kind::done);
                return;
            }
            const std::string size = ByteFormat::compact(*footprint);
            self->note("launch", "footprint " + size);
            self->toast_.show("Pellory is running", Toast::Kind::done, "Using " + size + " of memory");
        });
}

std::optional<std::uint64_t> AppCoordinator::processFootprint() const {
    return SystemMonitor::currentProcessFootprint(systemRoot_);
}

void AppCoordinator::logBiometrics() {
    // Only whether and how the vault can be opened without its passphrase: never a secret.
    const auto available = vault_->biometrics();
    if (available.isAvailable()) {
        note("vault", "can unlock with the login password only — biometrics refused: " +
                          Biometrics::biometryRefusal().value_or("no reason given"));
        return;
    }
    note("vault", "cannot unlock without the passphrase: " + available.reason);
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
