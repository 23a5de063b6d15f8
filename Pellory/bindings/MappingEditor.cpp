#include "Pellory/bindings/MappingEditor.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <string>

#include "CoreKit/bindings/MappingStore.h"
#include "HotkeyEngine/HotkeyRecorder.h"
#include "Pellory/app/Shell.h"
#include "Pellory/bindings/ActionEditor.h"
#include "Pellory/controls/HotkeyRecorderField.h"
#include "Pellory/ui/style/Form.h"
#include "Pellory/ui/style/TextStyle.h"

namespace pellory {

namespace {

std::optional<HotkeySpec> hotkeyOf(const Mapping& mapping) {
    if (const auto* spec = mapping.trigger.hotkey()) return *spec;
    return std::nullopt;
}

bool isUsable(const std::optional<HotkeySpec>& hotkey) {
    return hotkey && HotkeyRecorder::validate(*hotkey, HotkeyPurpose::trigger) == HotkeyValidation::valid;
}

}  // namespace

MappingEditor::MappingEditor(const Mapping& mapping, bool isNew, const ViewEnvironment& environment, QWidget* parent)
    : EditorSheet(isNew, sheetSize, parent),
      environment_(environment),
      draft_(mapping),
      // A new shortcut starts with nothing, whatever placeholder its trigger holds, so it cannot
      // be added before the user records a combination.
      hotkey_(isNew ? std::nullopt : hotkeyOf(mapping)) {
    setObjectName("mapping-editor");
    setWindowTitle(isNew ? QStringLiteral("New Shortcut") : QStringLiteral("Edit Shortcut"));

    QFormLayout* first = addSection();
    name_ = new QLineEdit(TextStyle::text(draft_.name), first->parentWidget());
    name_->setObjectName("name");
    name_->setPlaceholderText(QStringLiteral("Optional"));
    QObject::connect(name_, &QLineEdit::textEdited, this,
                     [this](const QString& typed) { draft_.name = typed.toStdString(); });
    first->addRow(QStringLiteral("Name"), name_);

    Binding<std::optional<HotkeySpec>> hotkey{[this] { return hotkey_; },
                                              [this](const std::optional<HotkeySpec>& value) {
                                                  hotkey_ = value;
                                                  refresh();
                                              }};
    field_ = new HotkeyRecorderField(std::move(hotkey), HotkeyPurpose::trigger, environment_.shell->recording,
                                     first->parentWidget());
    field_->setObjectName("shortcut");
    first->addRow(QStringLiteral("Shortcut"), field_);

    const auto warning = Form::warning(QString(), TextStyle::Style::callout, first->parentWidget());
    warning_ = warning.box;
    warning_->setObjectName("conflict-warning");
    warningLine_ = warning.line;
    warningLine_->setObjectName("conflict-text");
    first->addRow(warning_);

    QFormLayout* second = addSection();
    action_ = new ActionEditor(Binding<ActionSpec>{[this] { return draft_.action; },
                                                   [this](const ActionSpec& value) { draft_.action = value; }},
                               environment_, second, this);
    content()->addStretch(1);

    onConfirm = [this] { save(); };
    storeChanged_ = environment_.store->changed.connect([this] { refresh(); });
    refresh();
}

MappingEditor::~MappingEditor() {
    storeChanged_ = {};
    releaseContent();
}

std::optional<Mapping> MappingEditor::conflictingMapping() const {
    if (!hotkey_) return std::nullopt;
    const auto found = environment_.store->conflicts(Trigger(*hotkey_), draft_.id);
    if (found.empty()) return std::nullopt;
    return found.front();
}

void MappingEditor::refresh() {
    // A stored combination a shortcut may not use (a bare key) is never saved again, and says why.
    std::optional<std::string> warning;
    if (hotkey_ && !isUsable(hotkey_)) {
        warning = message(HotkeyRecorder::validate(*hotkey_, HotkeyPurpose::trigger)).value_or("");
    } else if (const auto conflict = conflictingMapping()) {
        warning = "Already used by “" + conflict->effectiveName() + "”. The earlier mapping wins.";
    }
    if (warning) warningLine_->setText(TextStyle::text(*warning));
    warning_->setVisible(warning.has_value());
    confirmButton()->setEnabled(isUsable(hotkey_));
}

void MappingEditor::save() {
    if (!isUsable(hotkey_)) return;
    draft_.trigger = Trigger(*hotkey_);
    if (isNew())
        environment_.store->add(draft_);
    else
        environment_.store->update(draft_);
}

}  // namespace pellory
