#pragma once
// The rows every binding editor embeds to say what the binding does: the "Do this" picker over
// the twenty action kinds and, below it, the rows of the chosen action's parameters or a
// sentence saying what it does. Every change writes a whole new action through the binding;
// the embedding editor stores nothing until its own confirm button.
#include <QComboBox>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "CoreKit/bindings/ActionSpec.h"
#include "Pellory/app/ViewEnvironment.h"
#include "Pellory/bindings/ActionKind.h"
#include "Pellory/controls/Binding.h"
#include "PlatformKit/dispatch/Signal.h"

class QFormLayout;

namespace pellory {

class ActionEditor : public QWidget {
public:
    // Asks the user for an item; nothing when they cancel. The default ones run modal dialogs.
    using Chooser = std::function<std::optional<std::string>(QWidget* parent)>;

    // Adds its rows to `section`, a section of the embedding editor's form; the kind picker
    // starts at the kind of the binding's current action. The rows read the binding until they
    // go: the embedding editor deletes its sections while the bound value still lives
    // (EditorSheet::releaseContent).
    ActionEditor(Binding<ActionSpec> action, const ViewEnvironment& environment, QFormLayout* section, QWidget* parent);
    ~ActionEditor() override;

    ActionKind kind() const { return kind_; }
    // What choosing a kind in the picker does.
    void chooseKind(ActionKind kind);

    // The name an application goes by here, for an identifier of the workspace.
    static QString appDisplayName(const std::string& bundleIdentifier);
    // The sentence under a command that has no parameters; empty for the other actions.
    static QString explanation(const ActionSpec& action);

    // The app and file pickers behind the "Choose…" buttons: an application's identifier, and a
    // file's or folder's path.
    Chooser chooseApp = defaultAppChooser;
    Chooser chooseFile = defaultFileChooser;
    static std::optional<std::string> defaultAppChooser(QWidget* parent);
    static std::optional<std::string> defaultFileChooser(QWidget* parent);

private:
    // Fills the kind picker: setting the fans is left out where none was found.
    void offerKinds();
    void rebuildDetail();
    void refreshDetail();
    void addDetailRow(const QString& label, QWidget* field);
    void addDetailRow(QWidget* spanning);
    void write(const ActionSpec& action);

    Binding<ActionSpec> action_;
    ViewEnvironment environment_;
    QFormLayout* section_;
    ActionKind kind_;
    // The rows live in the embedding editor's section, which may go first.
    QPointer<QComboBox> kindPicker_;
    // The kind whose rows are shown; other actions of the same kind only refresh them.
    std::optional<ActionKind> shownDetail_;
    std::vector<QPointer<QWidget>> detailRows_;
    std::function<void()> refreshShown_;
    platform::ScopedConnection fansChanged_;
};

}  // namespace pellory
