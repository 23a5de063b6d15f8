#pragma once
// The General pane's appearance category: Theme, Menu Bar, Menu Items and Notepad. Every
// control writes its setting at once; a change of theme is applied to the whole program.
#include <QIcon>
#include <QWidget>
#include <memory>

#include "CoreKit/settings/AppAppearance.h"
#include "CoreKit/settings/MenuBarIconStyle.h"
#include "PlatformKit/dispatch/Signal.h"

class QLabel;

namespace pellory {

class AppSettings;
class AppearanceController;
namespace Form {
class RadioPicker;
}

// The picture of an icon style inside the icon choice: the program's own glyph in outline, or
// the style's symbol.
QIcon menuBarIconPreview(MenuBarIconStyle style);

class AppearanceSections : public QWidget {
public:
    // A change of theme goes to `appearance`, which outlives the sections.
    AppearanceSections(std::shared_ptr<AppSettings> settings, AppearanceController& appearance,
                       QWidget* parent = nullptr);
    ~AppearanceSections() override;

private:
    void refresh();

    std::shared_ptr<AppSettings> settings_;
    AppearanceController& appearanceController_;
    AppAppearance shownAppearance_;
    Form::RadioPicker* appearance_;
    Form::RadioPicker* icon_;
    Form::RadioPicker* readout_;
    QLabel* readoutCaption_;
    Form::RadioPicker* notepad_;
    QLabel* notepadCaption_;
    platform::ScopedConnection connection_;
};

}  // namespace pellory
