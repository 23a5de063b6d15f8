#pragma once
// Applies the appearance setting (system, light or dark) to the whole application. The program
// has one; the look it sets is the application's own, so whoever changes it puts it back.
#include <QString>

#include "CoreKit/settings/AppAppearance.h"

namespace pellory {

class DiagnosticLog;

class AppearanceController {
public:
    // Notes each change in `log`, which must outlive the controller.
    explicit AppearanceController(DiagnosticLog& log) : log_(log) {}
    AppearanceController(const AppearanceController&) = delete;
    AppearanceController& operator=(const AppearanceController&) = delete;

    // Main thread; logs "set to …" only when the appearance changes.
    void apply(AppAppearance appearance);
    // The appearance last applied; `system` until something else is.
    AppAppearance current() const { return current_; }

private:
    void setLook(AppAppearance appearance);

    DiagnosticLog& log_;
    AppAppearance current_ = AppAppearance::system;
    // The style the platform chose, put back when the user goes back to the system's look.
    QString platformStyle_;
};

}  // namespace pellory
