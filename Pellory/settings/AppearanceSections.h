#pragma once
// The General pane's appearance category: Theme, Menu Bar, Menu Items and Notepad. Every
// control writes its setting at once; a change of theme is applied to the whole program. The
// readout choices and their caption follow whether the fan monitor found the machine fanless.
#include <QIcon>
#include <QWidget>
#include <memory>

#include "CoreKit/settings/AppAppearance.h"
#include "CoreKit/settings/MenuBarIconStyle.h"
#include "PlatformKit/dispatch/Signal.h"

class QLabel;

namespace pellory {

class AppCoordinator;
class AppSettings;
class AppearanceController;
class FanMonitor;
namespace Form {
class RadioPicker;
}

// The picture of an icon style inside the icon choice: the program's own glyph in outline, or
// the style's symbol.
QIcon menuBarIconPreview(MenuBarIconStyle style);

class AppearanceSections : public QWidget {
public:
    // A change of theme goes to `appearance`, which outlives the sections. `fans` may be null (a
    // program built without fans), which counts as a machine with fans. Where the coordinator says
    // no tray shows the item the tray's section says how to reach the program instead; where the
    // top bar's item shows it, it says the icon shows there; it follows the coordinator's changes.
    AppearanceSections(std::shared_ptr<AppSettings> settings, AppearanceController& appearance,
                       std::shared_ptr<FanMonitor> fans, std::shared_ptr<AppCoordinator> coordinator = nullptr,
                       QWidget* parent = nullptr);
    ~AppearanceSections() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void refreshTray();

    std::shared_ptr<AppSettings> settings_;
    AppearanceController& appearanceController_;
    std::shared_ptr<FanMonitor> fans_;
    AppAppearance shownAppearance_;
    Form::RadioPicker* appearance_;
    Form::RadioPicker* icon_;
    Form::RadioPicker* readout_;
    QLabel* readoutCaption_;
    Form::RadioPicker* notepad_;
    QLabel* notepadCaption_;
    platform::ScopedConnection connection_;
    platform::ScopedConnection fansChanged_;
    std::shared_ptr<AppCoordinator> coordinator_;
    // Where the item shows, or how to reach the program; named after what it says, hidden when nothing.
    QLabel* trayCaption_;
    platform::ScopedConnection trayChanged_;
};

}  // namespace pellory
