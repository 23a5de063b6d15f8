#pragma once
// The Tweaks tab: a segmented control over the tweak categories and, below it, the chosen
// category's groups as sections of switches, each with its explanation, and a relaunch button
// where one program serves the whole group. The pane keeps no preference: every time it comes on
// screen, and every time the category changes, the form is made anew and each switch reads the
// preferences again. The category is view state; a new pane starts on the first category. Main thread only.
#include <QWidget>
#include <optional>

#include "TweakKit/Tweak.h"

class QButtonGroup;
class QScrollArea;

namespace pellory {

class Toast;

class TweaksPane final : public QWidget {
public:
    // The note under every category: what the switches write and what off means.
    static constexpr const char* note =
        "These write preferences in Pellory's own preference store, and the switch shows what is actually set — "
        "read fresh each time, not remembered from when the app started. Turning one off puts the setting back "
        "to its default.";

    // `toast` must outlive the pane and the relaunches it starts.
    explicit TweaksPane(Toast& toast, QWidget* parent = nullptr);

    TweakCategory category() const { return category_; }
    void setCategory(TweakCategory category);
    int refreshToken() const { return refreshToken_; }
    QWidget* form() const { return form_; }

    // The one program whose relaunch serves the whole group, or none.
    static std::optional<RestartTarget> restartTarget(TweakGroup group);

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
};

}  // namespace pellory
