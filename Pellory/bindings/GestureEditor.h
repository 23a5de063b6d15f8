#pragma once
// The sheet in which the user creates or edits one trackpad-gesture binding: its name, the
// gesture (fingers, kind, direction) and the action, with a row that shows what the trackpad
// just recognised and adopts it. The trackpad engine runs no binding while the sheet is shown,
// so trying a gesture that is bound elsewhere does not set off its action.
#include <QString>
#include <optional>
#include <vector>

#include "CoreKit/bindings/GestureSpec.h"
#include "CoreKit/bindings/Mapping.h"
#include "Pellory/app/ViewEnvironment.h"
#include "Pellory/bindings/EditorSheet.h"
#include "PlatformKit/dispatch/Signal.h"

class QButtonGroup;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace pellory {

class ActionEditor;

class GestureEditor : public EditorSheet {
public:
    // Edits a private copy of `mapping`; the store in `environment` sees it only on confirm.
    GestureEditor(const Mapping& mapping, bool isNew, const ViewEnvironment& environment, QWidget* parent);
    ~GestureEditor() override;

    const Mapping& draft() const { return draft_; }
    // The gesture being edited; it reaches the draft only when saved.
    const GestureSpec& spec() const { return spec_; }

    // The directions a kind offers, in picker order; none for a tap.
    static std::vector<GestureDirection> availableDirections(GestureKind kind);
    // A direction as the Direction picker names it for `kind`.
    static QString label(GestureDirection direction, GestureKind kind);
    // What choosing `kind` in the Gesture picker does to the direction.
    static std::optional<GestureDirection> directionOnChangeTo(GestureKind kind);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void buildGestureSection();
    void buildTryItSection();
    void chooseFingers(int count);
    void chooseKind(GestureKind kind);
    void chooseDirection(int index);
    void useDetected();
    void save();
    void suspendEngine(bool suspended);

    void refresh();
    void refreshGesture();
    void refreshConflicts();
    void refreshDetection();

    ViewEnvironment environment_;
    Mapping draft_;
    GestureSpec spec_;
    bool suspendsEngine_ = false;

    QFormLayout* gestureSection_ = nullptr;
    QLineEdit* name_ = nullptr;
    QButtonGroup* fingers_ = nullptr;
    QComboBox* kind_ = nullptr;
    QComboBox* direction_ = nullptr;
    QWidget* systemConflict_ = nullptr;
    QLabel* systemConflictText_ = nullptr;
    QWidget* bindingConflict_ = nullptr;
    QLabel* bindingConflictText_ = nullptr;
    ActionEditor* actionEditor_ = nullptr;
    QLabel* detection_ = nullptr;
    QPushButton* useThis_ = nullptr;

    platform::ScopedConnection storeConnection_;
    platform::ScopedConnection enginesConnection_;
};

}  // namespace pellory
