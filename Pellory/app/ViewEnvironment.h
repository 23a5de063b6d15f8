#pragma once
// What every scene hands its views: the objects the coordinator owns, found by type, and the
// shell's own. Panes and sections take what they need from here; none of them owns a service.
#include <functional>
#include <memory>

namespace pellory {

class AppCoordinator;
class AppSettings;
class MappingStore;
class NotepadWindow;
class PermissionsMonitor;
class SettingsWindow;
struct Shell;

struct ViewEnvironment {
    std::shared_ptr<AppCoordinator> coordinator;
    std::shared_ptr<AppSettings> settings;
    std::shared_ptr<PermissionsMonitor> permissions;
    std::shared_ptr<MappingStore> store;
    // Never null in an environment made by of(); outlives every view.
    Shell* shell = nullptr;
    // The scene's settings window; null where a scene has none.
    SettingsWindow* settingsWindow = nullptr;
    // The scene's note window, made on first use; empty where a scene has none.
    std::function<std::shared_ptr<NotepadWindow>()> notepadWindow;
    // Shows the vault window, made on first use; empty where a scene has none.
    std::function<void()> showVault;

    // The environment of the coordinator's own objects and the shell's.
    static ViewEnvironment of(const std::shared_ptr<AppCoordinator>& coordinator, Shell& shell);
};

}  // namespace pellory
