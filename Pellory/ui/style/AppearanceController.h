#pragma once
// Applies the appearance setting (system, light or dark) to the whole application. The program
// has one; the look it sets is the application's own, so whoever changes it puts it back.
#include <QString>
#include <functional>
#include <memory>

#include "CoreKit/settings/AppAppearance.h"
#include "PlatformKit/desktop/DesktopAppearance.h"
#include "PlatformKit/dispatch/Signal.h"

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
    // Applies the setting now and whenever it changes (a restore included).
    void follow(const std::shared_ptr<AppSettings>& settings);
    // The appearance last applied; `system` until something else is.
    AppAppearance current() const { return current_; }

private:
    void setLook(AppAppearance appearance);

    DiagnosticLog& log_;
    DesktopScheme desktopScheme_;
    AppAppearance current_ = AppAppearance::system;
    bool hasApplied_ = false;
    platform::ScopedConnection following_;
    // The style the platform chose, put back when the user goes back to the system's look.
    QString platformStyle_;
};

}  // namespace pellory
