#include "Pellory/program/Scenes.h"

#include <utility>

#include "CoreKit/logs/DiagnosticLog.h"
#include "CoreKit/logs/Log.h"
#include "Pellory/app/AppCoordinator.h"
#include "Pellory/app/Shell.h"
#include "Pellory/app/WindowPresenter.h"
#include "Pellory/everyday/NotepadWindow.h"
#include "Pellory/menu/StatusItem.h"
#include "Pellory/settings/SettingsWindow.h"
#include "Pellory/vault/VaultWiring.h"
#include "Pellory/welcome/WelcomeWindowController.h"
#include "PlatformKit/desktop/TopBarItem.h"
#include "PlatformKit/desktop/TrayWatcher.h"
#include "PlatformKit/dispatch/MainQueue.h"

namespace pellory {

struct Scenes::Parts {
    ViewEnvironment environment;
    // The preferences store the settings window keeps its frame in; the note's window keeps its own there.
    std::shared_ptr<platform::Defaults> defaults;
    // Made on first use; the menu and the coordinator's routes reach it through the environment.
    std::shared_ptr<NotepadWindow> notepadWindow;
    std::unique_ptr<VaultWindow> vaultWindow;
    VaultWindow& vault() {
        if (!vaultWindow) {
            auto dependencies = vaultDependencies(*environment.coordinator, defaults);
            dependencies.bringForward = [shell = environment.shell](QWidget& window) {
                shell->presenter.bringForward(window);
            };
            vaultWindow = std::make_unique<VaultWindow>(std::move(dependencies));
        }
        return *vaultWindow;
    }
    std::shared_ptr<NotepadWindow> notepad() {
        if (!notepadWindow)
            notepadWindow = std::make_shared<NotepadWindow>(environment.coordinator->notepad(), environment.settings,
                                                            defaults, *environment.shell);
        return notepadWindow;
    }
    // First, so it goes last: the tray item's actions hold it.
    std::unique_ptr<SettingsWindow> settingsWindow;
    std::unique_ptr<StatusItem> statusItem;
    std::unique_ptr<WelcomeWindowController> welcome;
    platform::ScopedConnection topBarChanged;
    platform::ScopedConnection trayWatched;
};

Scenes::Scenes(ViewEnvironment environment, std::shared_ptr<platform::Defaults> defaults)
    : parts_(std::make_shared<Parts>()) {
    parts_->defaults = defaults;
    // Before the settings window takes its copy of the environment: its Vault tab opens the window.
    environment.showVault = [parts = parts_.get()] { parts->vault().show(); };
    // Asked before any window is made: the welcome and the settings say how to reach the program.
    // GNOME Shell's top bar draws the item through Pellory's extension where no tray shows it.
    const bool tray = StatusItem::isSystemTrayAvailable();
    const auto topBar = platform::topBarItem();
    environment.coordinator->trayInTopBar = !tray && topBar && topBar->shows();
    environment.coordinator->trayShows = tray || environment.coordinator->trayInTopBar;
    // The top bar's drawer may go and come back while the program runs: the texts follow it.
    if (topBar && !tray)
        parts_->topBarChanged = topBar->showsChanged.connect(
            [coordinator = std::weak_ptr(environment.coordinator), topBar = std::weak_ptr(topBar)] {
                const auto alive = coordinator.lock();
                const auto item = topBar.lock();
                if (alive && item) alive->setTray(item->shows(), item->shows());
            });
    parts_->settingsWindow = std::make_unique<SettingsWindow>(environment, std::move(defaults));
    environment.settingsWindow = parts_->settingsWindow.get();
    environment.notepadWindow = [parts = parts_.get()] { return parts->notepad(); };
    parts_->environment = environment;
    environment.coordinator->toggleNotepad = [parts = parts_.get()] {
        const auto window = parts->notepad();
        if (window->isVisible())
            window->hide();
        else
            window->show();
    };
    environment.coordinator->hideNotepadPanel = [parts = parts_.get()] {
        if (parts->notepadWindow && parts->notepadWindow->hasDismissMonitor()) parts->notepadWindow->hide();
    };
    parts_->welcome = std::make_unique<WelcomeWindowController>(environment.shell->delegate,
                                                                &environment.shell->presenter);
    // The controller lives here, not in the coordinator: an open window holds the coordinator.
    environment.coordinator->selectSettingsTab = [window = parts_->settingsWindow.get()](const std::string& title) {
        window->selectTab(QString::fromStdString(title));
    };
    environment.coordinator->presentWelcome = [welcome = parts_->welcome.get()](AppCoordinator& coordinator,
                                                                                bool byUser) {
        welcome->show(coordinator, byUser);
    };
    parts_->statusItem = std::make_unique<StatusItem>(environment);
    parts_->statusItem->show();
    // Without a tray the program would be unreachable: say so once and show the settings.
    const auto sayNoTray = [shell = environment.shell, weakParts = std::weak_ptr(parts_)] {
        Log::core().notice("This desktop shows no tray icons, so Pellory opens its settings window instead");
        shell->log.note("launch", "no system tray — opening the settings window");
        // Shown as any new window, never pulled to the user: no one asked for it now, and a
        // launch at login must not take the focus from what the user is doing.
        platform::mainQueue().async([weakParts] {
            const auto parts = weakParts.lock();
            if (!parts) return;
            parts->settingsWindow->open();
            if (QWidget* shown = SettingsWindow::window()) WindowPresenter::showRaised(*shown);
        });
    };
    const auto watcher = platform::trayWatcher();
    // A tray's watcher not yet looked for is waited for before the program says it has no tray.
    if (!environment.coordinator->trayShows && !(watcher && !watcher->present())) sayNoTray();
    if (watcher)
        parts_->trayWatched = watcher->changed.connect([sayNoTray, watcher = std::weak_ptr(watcher),
                                                        weak = std::weak_ptr(environment.coordinator),
                                                        firstLook = !watcher->present()]() mutable {
            const auto coordinator = weak.lock();
            if (!coordinator) return;
            const bool shows = StatusItem::isSystemTrayAvailable();
            coordinator->setTray(shows, false);
            if (std::exchange(firstLook, false) && !shows) sayNoTray();
        });
}

StatusItem& Scenes::statusItem() { return *parts_->statusItem; }

SettingsWindow& Scenes::settingsWindow() { return *parts_->settingsWindow; }

void Scenes::showVault() { parts_->vault().show(); }

Scenes::~Scenes() {
    auto& coordinator = *parts_->environment.coordinator;
    coordinator.presentWelcome = nullptr;
    coordinator.presentSettings = nullptr;
    coordinator.selectSettingsTab = nullptr;
    coordinator.toggleNotepad = nullptr;
    coordinator.hideNotepadPanel = nullptr;
    parts_->environment.shell->delegate.onReopen = nullptr;
    // The settings window and its environment hold the coordinator's services.
    parts_->settingsWindow->destroyWindow();
}

}  // namespace pellory
