#pragma once
// The rows every binding editor embeds to say what the binding does: the "Do this" picker over
// the twenty action kinds and, below it, the rows of the chosen action's parameters or a
// sentence saying what it does. Every change writes a whole new action through the binding;
// the embedding editor stores nothing until its own confirm button.
#include <QWidget>

#include "CoreKit/bindings/ActionSpec.h"
#include "Pellory/app/ViewEnvironment.h"
#include "Pellory/bindings/ActionKind.h"
#include "Pellory/controls/Binding.h"

class QFormLayout;

namespace pellory {

class ActionEditor : public QWidget {
public:
    // Adds its rows to `section`, a section of the embedding editor's form; the kind picker
    // starts at the kind of the binding's current action.
    ActionEditor(Binding<ActionSpec> action, const ViewEnvironment& environment, QFormLayout* section, QWidget* parent);
    ~ActionEditor() override;

    ActionKind kind() const { return kind_; }
    // What choosing a kind in the picker does.
    void chooseKind(ActionKind kind);

private:
    void rebuildDetail();

    Binding<ActionSpec> action_;
    ViewEnvironment environment_;
    QFormLayout* section_;
    ActionKind kind_;
};

}  // namespace pellory
