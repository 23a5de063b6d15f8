#include "Pellory/bindings/ActionEditor.h"

#include <QComboBox>
#include <QFormLayout>

namespace pellory {

// Placeholder: the picker only, until the detail rows are built.
ActionEditor::ActionEditor(Binding<ActionSpec> action, const ViewEnvironment& environment, QFormLayout* section,
                           QWidget* parent)
    : QWidget(parent),
      action_(std::move(action)),
      environment_(environment),
      section_(section),
      kind_(ActionKinds::of(action_.get())) {
    auto* picker = new QComboBox(parent);
    picker->setObjectName("action-kind");
    section_->addRow(QStringLiteral("Do this"), picker);
}

ActionEditor::~ActionEditor() = default;

void ActionEditor::chooseKind(ActionKind kind) {
    if (ActionKinds::of(action_.get()) == kind) return;
    kind_ = kind;
    action_.set(ActionKinds::defaultSpec(kind));
    rebuildDetail();
}

void ActionEditor::rebuildDetail() {}

}  // namespace pellory
