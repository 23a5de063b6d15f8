#pragma once
// The scenes of the running program: the tray item with its menu, the settings window and the
// first-run window, all built on the coordinator's view environment.
#include <memory>

#include "Pellory/app/ViewEnvironment.h"

namespace pellory::platform {
class Defaults;
}

namespace pellory {

class SettingsWindow;
class StatusItem;

class Scenes {
public:
    // The settings window keeps its frame in `defaults`.
    Scenes(ViewEnvironment environment, std::shared_ptr<platform::Defaults> defaults);
    ~Scenes();
    Scenes(const Scenes&) = delete;
    Scenes& operator=(const Scenes&) = delete;

    StatusItem& statusItem();
    SettingsWindow& settingsWindow();
    // Makes the vault window on first use and brings it forward.
    void showVault();

private:
    struct Parts;
    // Shared only so tasks queued for later can tell whether the scenes still stand.
    std::shared_ptr<Parts> parts_;
};

}  // namespace pellory
