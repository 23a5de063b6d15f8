#pragma once
// Applies the appearance setting (system, light or dark) to the whole application. The program
// has one; the look it sets is the application's own, so whoever changes it puts it back.
#include <QString>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "CoreKit/settings/AppAppearance.h"
#include "CoreKit/settings/MenuBarIconStyle.h"
#include "PlatformKit/desktop/DesktopAppearance.h"
#include "PlatformKit/dispatch/Answers.h"
#include "PlatformKit/dispatch/Signal.h"
#include "PlatformKit/files/FileChangeWatch.h"

namespace pellory {

class AppSettings;
class DiagnosticLog;

class AppearanceController {
public:
    // Asks which look the desktop wants of windows; unset: the running desktop's settings.
    using DesktopScheme = std::function<platform::ColorScheme()>;

    // Notes each change in `log`, which must outlive the controller.
    explicit AppearanceController(DiagnosticLog& log, DesktopScheme desktopScheme = {});
    AppearanceController(const AppearanceController&) = delete;
    AppearanceController& operator=(const AppearanceController&) = delete;

    // Main thread; logs "set to …" only when the appearance changes. "Match System" takes the
    // dark look where the desktop asks windows to be dark, else the platform's own.
    void apply(AppAppearance appearance);
    // Applies the setting now and whenever it changes (a restore included). The windows' icon,
    // which X11's task bars and window switchers show, follows the icon style as the welcome and
    // Help do, so all show one picture.
    void follow(const std::shared_ptr<AppSettings>& settings);
    // Takes in the desktop's GTK settings (settings.ini under `configHome`) whenever they change
    // while the program runs, so "Match System" follows a desktop switched dark or light.
    void followDesktop(const std::filesystem::path& configHome);
    // What a change of the desktop's settings does: asks which look it wants of windows, away
    // from the main thread, and takes the answer in while the look is "Match System".
    void desktopChanged();
    // The appearance last applied; `system` until something else is.
    AppAppearance current() const { return current_; }

private:
    // `desktop` counts only for "Match System".
    void setLook(AppAppearance appearance, platform::ColorScheme desktop);
    void setWindowIcon(MenuBarIconStyle style);

    DiagnosticLog& log_;
    DesktopScheme desktopScheme_;
    AppAppearance current_ = AppAppearance::system;
    bool hasApplied_ = false;
    platform::ScopedConnection following_;
    std::vector<std::unique_ptr<platform::FileChangeWatch>> desktopWatches_;
    // The newest reading of the desktop's settings wins.
    platform::Answers desktopReadings_{"com.veskor.pellory.appearance", platform::Qos::utility,
                                       platform::Answers::Policy::latestWins};
    // The style the platform chose, put back when the user goes back to the system's look.
    QString platformStyle_;
    std::optional<MenuBarIconStyle> windowIconStyle_;
};

}  // namespace pellory
