#pragma once
// The sheet in which the user creates or edits one mouse-gesture binding: the shape drawn with
// the right button on a pad, an optional name, where it applies (everywhere or one app) and the
// action. The mouse-gesture engine stands down while the sheet is shown, so the pad gets the
// drags.
#include <memory>
#include <string>
#include <vector>

#include "CoreKit/bindings/GestureDirection.h"
#include "CoreKit/bindings/GestureScope.h"
#include "CoreKit/bindings/Mapping.h"
#include "Pellory/app/ViewEnvironment.h"
#include "Pellory/bindings/EditorSheet.h"
#include "PlatformKit/dispatch/Answers.h"
#include "PlatformKit/dispatch/Signal.h"
#include "PlatformKit/workspace/Workspace.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QFormLayout;
class QWidget;

namespace pellory {

class ActionEditor;
class MouseGestureEngine;
class StrokePad;

class MouseGestureEditor : public EditorSheet {
public:
    // One app the scope picker offers: its desktop-entry identifier and display name.
    struct AppChoice {
        std::string id;
        std::string name;
        friend bool operator==(const AppChoice&, const AppChoice&) = default;
    };
    // What the status row under the pad says.
    enum class Status { shape, hint, notRecognised };

    static Status status(const std::vector<GestureDirection>& strokes, bool attempted);
    // The running apps that have both an identifier and a name, one entry per identifier, sorted
    // by name without regard to case; equal names keep the order they came in.
    static std::vector<AppChoice> currentApps(const std::vector<platform::RunningApplication>& running);
    // The first enabled binding other than `self` drawn with exactly these strokes and bound to
    // the same scope (none counts as everywhere); null when none, or when the strokes are no
    // valid shape.
    static const Mapping* conflicting(const std::vector<GestureDirection>& strokes, const GestureScope& scope,
                                      const platform::UUID& self, const std::vector<Mapping>& mappings);

    // Edits a private copy of `mapping`; the store in `environment` sees it only on confirm.
    MouseGestureEditor(const Mapping& mapping, bool isNew, const ViewEnvironment& environment, QWidget* parent);
    ~MouseGestureEditor() override;

    const Mapping& draft() const { return draft_; }
    const std::vector<GestureDirection>& strokes() const { return strokes_; }
    bool attempted() const { return attempted_; }
    const GestureScope& scope() const { return scope_; }
    const std::vector<AppChoice>& runningApps() const { return runningApps_; }
    StrokePad* pad() const { return pad_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void buildDrawingArea();
    void buildForm();
    void fillScopePicker();
    void chooseScope(const std::string& value);
    void clearDrawing();
    void save();
    void setSuspended(bool suspended);
    void refresh();

    ViewEnvironment environment_;
    Mapping draft_;
    std::vector<GestureDirection> strokes_;
    GestureScope scope_;
    std::vector<AppChoice> runningApps_;
    bool attempted_ = false;
    int clearToken_ = 0;
    bool hasBeenShown_ = false;
    // The engine this sheet told to stand down, until it lets it watch again.
    std::weak_ptr<MouseGestureEngine> suspendedEngine_;

    platform::ScopedConnection storeChanged_;
    StrokePad* pad_ = nullptr;
    QLabel* symbols_ = nullptr;
    QLabel* spelledOut_ = nullptr;
    QLabel* hint_ = nullptr;
    QLabel* notRecognised_ = nullptr;
    QPushButton* clear_ = nullptr;
    QLineEdit* name_ = nullptr;
    QComboBox* applies_ = nullptr;
    QFormLayout* firstSection_ = nullptr;
    QWidget* conflict_ = nullptr;
    QLabel* conflictLine_ = nullptr;
    ActionEditor* actionEditor_ = nullptr;
    // The running apps for the picker, read off the main thread.
    platform::Answers appsReading_{"com.veskor.pellory.gesture-editor.apps", platform::Qos::userInitiated};
};

}  // namespace pellory
