#pragma once
// The Tweaks tab: a segmented control over the tweak categories and, below it, the chosen
// category's groups as sections of switches, each with its explanation, and under a switch this
// desktop has no setting for, the reason. The pane keeps no setting: every time it comes on
// screen, and every time the category changes, the form is made anew and each switch reads the
// preferences again; on screen, KDE's or Xfce's settings are read off the main thread and the form
// is made again with them; its first section comes at once and the others one a turn after. The
// category is view state; a new pane starts on the first category. Main thread only.
#include <QWidget>
#include <optional>

#include "Pellory/ui/style/PiecesByTurn.h"
#include "PlatformKit/dispatch/Answers.h"
#include "TweakKit/Tweak.h"

class QButtonGroup;
class QScrollArea;

namespace pellory {

class Toast;

class TweaksPane final : public QWidget {
public:
    // The note under every category: what the switches write and what off means.
    static constexpr const char* note =
        "These change the settings your desktop's own programs read, which they apply at once, so nothing needs "
        "relaunching; "
        "the switch shows what is actually set — read fresh each time, not remembered from when the app started. "
        "Turning one off puts the setting back to its default, or sets the opposite where the default is the tweak.";

    // `toast` must outlive the pane.
    explicit TweaksPane(Toast& toast, QWidget* parent = nullptr);

    TweakCategory category() const { return category_; }
    void setCategory(TweakCategory category);
    int refreshToken() const { return refreshToken_; }
    QWidget* form() const { return form_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    QWidget* makeForm();

    Toast& toast_;
    TweakCategory category_ = TweakCategory::finder;
    int refreshToken_ = 0;
    QButtonGroup* segments_;
    QScrollArea* scroll_;
    QWidget* form_ = nullptr;
    // The form's sections after its first, one a turn.
    PiecesByTurn sections_;
    // KDE's or Xfce's settings, read each time the pane comes on screen; the form is made again
    // with the reading.
    platform::Answers reads_;
};

}  // namespace pellory
