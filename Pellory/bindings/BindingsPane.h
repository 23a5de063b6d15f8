#pragma once
// The settings window's Bindings tab: one list per input device of the bindings in the store,
// with selection, editing in a sheet, adding, deleting behind a confirmation with undo, and
// putting the examples back. On the Keyboard device it shows why shortcuts are not active; on
// the Trackpad device what the trackpad reports.
#include <QPointer>
#include <QWidget>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Pellory/app/ViewEnvironment.h"
#include "Pellory/bindings/BindingsTabState.h"
#include "Pellory/ui/style/PiecesByTurn.h"
#include "PlatformKit/dispatch/Answers.h"
#include "PlatformKit/dispatch/Signal.h"

class QButtonGroup;
class QGroupBox;
class QLabel;
class QListWidget;
class QMenu;
class QMessageBox;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace pellory {

class BindingRow;
class BindingsListWidget;
class EditorSheet;
class EngineWarning;

namespace BindingsPaneText {
struct Device {
    std::string_view segment, header, emptyTitle, emptyDescription;
};
const Device& of(BindingDevice device);
// "Add Shortcut", "Add Gesture".
std::string addTitle(BindingDevice device);
std::string undoTooltip(BindingDevice device);
// Nothing until a restore; then what it added.
std::string restoredCaption(std::size_t added);
inline constexpr std::string_view hint =
    "Double-click to edit \u00b7 Shift or Ctrl click for multiple \u00b7 Delete removes.";
// Under the keyboard list on sway, whose bindings are key codes of the compositor's keymap.
inline constexpr std::string_view restoreTooltip =
    "Adds back any example shortcut or gesture that is missing. Your own are untouched.";
inline constexpr std::string_view deleteMessage = "Undo Delete (Ctrl+Z) brings it back until the next delete.";
inline constexpr std::string_view inspectorHeader = "What the Trackpad Is Reporting";
}  // namespace BindingsPaneText

// The height a row is given at the standard text size; larger text makes rows taller.
inline constexpr int standardRowHeight = 42;
// The height the list asks for: 8 + a row's height for each of two to nine rows. A taller window
// gives it more, and rows that do not fit scroll inside it.
int listHeight(std::size_t rows, int rowHeight = standardRowHeight);
// Ctrl stands for the command key.
ClickModifiers clickModifiers(Qt::KeyboardModifiers modifiers);

class BindingsPane : public QWidget {
public:
    BindingsPane(const ViewEnvironment& environment, QWidget* parent = nullptr);
    ~BindingsPane() override;

    const BindingsTabState& state() const { return state_; }
    void setDevice(BindingDevice device);
    // The rows shown, in list order.
    std::vector<BindingRow*> rows() const { return rows_; }
    // The open editor sheet and the delete confirmation, while shown.
    EditorSheet* editor() const;
    QMessageBox* confirmation() const;

    // The commands the controls run.
    void click(const BindingRow& row);
    void edit(const Mapping& mapping);
    void add();
    void confirmDelete(const std::unordered_set<platform::UUID>& ids);
    void selectAll();
    void undo();
    void restore();
    // The row's menu: "Edit…" and "Delete".
    QMenu* contextMenu(const Mapping& mapping);

protected:
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* makeWarningSection(QWidget* form);
    QWidget* makeBindingsSection(QWidget* form);
    QWidget* makeInspectorSection(QWidget* form);
    // A section that comes on a later turn shows the state of the moment.
    QWidget* made(QWidget* section);
    void refresh();
    void rebuildRows(const std::vector<Mapping>& listed);
    // Reads the names of the applications listed bindings open that are not read yet.
    void readAppNames(const std::vector<Mapping>& listed);
    void showContextMenu(const Mapping& mapping, QPoint globalPosition);
    void presentEditor();
    void presentConfirmation();

    ViewEnvironment environment_;
    BindingsTabState state_;
    QButtonGroup* segments_;
    QGroupBox* warningSection_ = nullptr;
    EngineWarning* warning_ = nullptr;
    QVBoxLayout* sections_;
    // The list's section and the inspector's are null until their turn.
    QGroupBox* bindingsSection_ = nullptr;
    QWidget* emptyState_ = nullptr;
    QLabel* emptyTitle_ = nullptr;
    QLabel* emptyDescription_ = nullptr;
    QPushButton* emptyAdd_ = nullptr;
    BindingsListWidget* list_ = nullptr;
    std::vector<BindingRow*> rows_;
    int rowHeight_ = standardRowHeight;
    QToolButton* remove_ = nullptr;
    QToolButton* undo_ = nullptr;
    QLabel* restoredCaption_ = nullptr;
    QLabel* keymapNote_ = nullptr;  // sway's, under the keyboard list
    QGroupBox* inspectorSection_ = nullptr;
    QPointer<EditorSheet> editor_;
    QPointer<QMessageBox> confirmation_;
    platform::ScopedConnection storeChanged_;
    platform::ScopedConnection enginesChanged_;
    // The installed names of the applications bindings open, read off the main thread (a desktop
    // entry is a file), and the identifiers asked for.
    std::map<std::string, std::string> appNames_;
    std::set<std::string> appNamesAsked_;
    // The sections after the first, one a turn; none runs once the pane is being destroyed.
    PiecesByTurn pieces_;
    // Last, so that no answer is applied while the rest is being destroyed.
    platform::Answers appNameReads_{"com.veskor.pellory.bindings-app-names", platform::Qos::userInitiated};
};

}  // namespace pellory
