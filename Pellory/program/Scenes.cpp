#include "Pellory/program/Scenes.h"

#include "CoreKit/logs/DiagnosticLog.h"
#include "CoreKit/logs/Log.h"
#include "Pellory/app/AppCoordinator.h"
#include "Pellory/menu/StatusItem.h"
#include "Pellory/settings/SettingsWindow.h"
#include "Pellory/welcome/WelcomeWindowController.h"
#include "PlatformKit/dispatch/MainQueue.h"

namespace pellory {

struct Scenes::Parts {
    ViewEnvironment environment;
    std::unique_ptr<StatusItem> statusItem;
    WelcomeWindowController welcome;
};

Scenes::Scenes(ViewEnvironment environment) : parts_(std::make_unique<Parts>()) {
    parts_->environment = environment;
    SettingsWindow::setEnvironment(environment);
    // The controller lives here, not in the coordinator: an open window holds the coordinator.
    environment.coordinator->presentWelcome = [parts = parts_.get()](AppCoordinator& coordinator) {
        parts->welcome.show(coordinator);
    };
    parts_->statusItem = std::make_unique<StatusItem>(environment);
    parts_->statusItem->show();
    if (!StatusItem::isSystemTrayAvailable()) {
        // Without a tray the program would be unreachable: say so once and show the settings.
        Log::core().error("This desktop shows no tray icons, so Pellory opens its settings window instead");
        DiagnosticLog::shared().note("launch", "no system tray — opening the settings window");
        platform::mainQueue().async([weak = std::weak_ptr(environment.coordinator)] {
            if (auto coordinator = weak.lock()) coordinator->requestSettings();
        });
    }
}

StatusItem& Scenes::statusItem() { return *parts_->statusItem; }

Scenes::~Scenes() {
    auto& coordinator = *parts_->environment.coordinator;
    coordinator.presentWelcome = nullptr;
    coordinator.presentSettings = nullptr;
    // The settings window and its environment hold the coordinator's services.
    SettingsWindow::destroyWindow();
    SettingsWindow::setEnvironment({});
}

}  // namespace pellory
