#include "Pellory/vault/VaultEditor.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "Pellory/controls/MaskedField.h"
#include "Pellory/vault/VaultText.h"
#include "VaultKit/Masking.h"

namespace pellory {

namespace {

using vaulttext::q;

QLabel* warningLabel(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setWordWrap(true);
    QPalette warning = label->palette();
    warning.setColor(QPalette::WindowText, QColor(0xd9, 0x73, 0x0d));
    label->setPalette(warning);
    return label;
}

QString warned(const std::string& text) { return QStringLiteral("\u26a0 ") + q(text); }

bool isMonospaced(const VaultField& field) { return !std::holds_alternative<VaultField::Plain>(field.secrecy); }

}  // namespace

std::string VaultEditor::footerText(std::optional<VaultCrypto::Protection> protection) {
    if (protection == VaultCrypto::Protection::unprotected)
        return "Stored without a passphrase, in this computer's keyring only.";
    return "Encrypted with your passphrase, on this computer only.";
}

VaultEditor::VaultEditor(bool isNew, VaultItem draft, std::optional<VaultCrypto::Protection> protection, OnSave onSave,
                         QWidget* parent)
    : QDialog(parent), draft_(std::move(draft)), onSave_(std::move(onSave)) {
    setObjectName(QStringLiteral("vault-editor"));
    setWindowTitle(q(std::string(title(draft_.kind))));
    setFixedSize(sheetSize);
    setWindowModality(Qt::WindowModal);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* form = new QWidget(this);
    auto* formLayout = new QVBoxLayout(form);
    formLayout->setContentsMargins(16, 16, 16, 16);

    auto* nameBox = new QGroupBox(form);
    auto* nameForm = new QFormLayout(nameBox);
    auto* name = new QLineEdit(q(draft_.title), nameBox);
    name->setObjectName(QStringLiteral("name"));
    name->setPlaceholderText(q(std::string(title(draft_.kind))));
    QObject::connect(name, &QLineEdit::textEdited, [this](const QString& text) { setTitle(text.toStdString()); });
    nameForm->addRow(QStringLiteral("Name"), name);
    formLayout->addWidget(nameBox);

    auto* fieldsBox = new QGroupBox(q(std::string(title(draft_.kind))), form);
    auto* fieldsForm = new QFormLayout(fieldsBox);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(font().pointSizeF());
    for (const VaultField& field : fields(draft_.kind)) {
        const QString placeholder = field.placeholder ? q(*field.placeholder) : QString();
        if (field.isMultiline) {
            auto* column = new QWidget(fieldsBox);
            auto* columnLayout = new QVBoxLayout(column);
            columnLayout->setContentsMargins(0, 0, 0, 0);
            columnLayout->setSpacing(4);
            auto* label = new QLabel(q(field.label), column);
            label->setForegroundRole(QPalette::PlaceholderText);
            auto* input = new QPlainTextEdit(q(draft_[field.id]), column);
            input->setObjectName(q(field.id));
            input->setPlaceholderText(placeholder);
            if (isMonospaced(field)) input->setFont(mono);
            const int line = input->fontMetrics().lineSpacing();
            input->setMinimumHeight(line * 2 + 12);
            input->setMaximumHeight(line * 5 + 12);
            QObject::connect(input, &QPlainTextEdit::textChanged,
                             [this, field, input] { setValue(field, input->toPlainText().toStdString()); });
            columnLayout->addWidget(label);
            columnLayout->addWidget(input);
            fieldsForm->addRow(column);
        } else if (field.format != VaultField::Format::asTyped) {
            auto* input = new MaskedField(
                Binding<QString>{[this, id = field.id] { return q(draft_[id]); },
                                 [this, field](const QString& text) { setValue(field, text.toStdString()); }},
                field.placeholder ? std::optional<QString>(placeholder) : std::nullopt, field.format, fieldsBox);
            input->setObjectName(q(field.id));
            // Boxed and left-aligned like the form's other fields.
            input->setFrame(true);
            input->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            input->setPalette(QPalette());
            input->setAutoFillBackground(true);
            fieldsForm->addRow(q(field.label), input);
        } else {
            auto* input = new QLineEdit(q(draft_[field.id]), fieldsBox);
            input->setObjectName(q(field.id));
            input->setPlaceholderText(placeholder);
            if (isMonospaced(field)) input->setFont(mono);
            QObject::connect(input, &QLineEdit::textEdited,
                             [this, field](const QString& text) { setValue(field, text.toStdString()); });
            fieldsForm->addRow(q(field.label), input);
        }
    }
    warningLine_ = warningLabel(fieldsBox, "card-warning");
    failureLine_ = warningLabel(fieldsBox, "save-failure");
    fieldsForm->addRow(warningLine_);
    fieldsForm->addRow(failureLine_);
    formLayout->addWidget(fieldsBox);
    formLayout->addStretch(1);
    outer->addWidget(form, 1);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    outer->addWidget(divider);

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(12, 12, 12, 12);
    auto* note = new QLabel(q(footerText(protection)), this);
    note->setObjectName(QStringLiteral("footer"));
    note->setWordWrap(true);
    note->setForegroundRole(QPalette::PlaceholderText);
    footer->addWidget(note, 1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancel"));
    QObject::connect(cancel, &QPushButton::clicked, [this] { reject(); });
    saveButton_ = new QPushButton(isNew ? QStringLiteral("Add") : QStringLiteral("Save"), this);
    saveButton_->setObjectName(QStringLiteral("save"));
    saveButton_->setDefault(true);
    QObject::connect(saveButton_, &QPushButton::clicked, [this] { save(); });
    footer->addWidget(cancel);
    footer->addWidget(saveButton_);
    outer->addLayout(footer);
    refresh();
}

std::optional<std::string> VaultEditor::cardWarning() const {
    if (draft_.kind != VaultKind::card) return std::nullopt;
    int numerals = 0;
    for (QChar c : q(draft_["number"]))
        if (c.isNumber()) ++numerals;
    if (numerals <= 11 || Masking::passesLuhn(draft_["number"])) return std::nullopt;
    return "That number fails the usual checksum. Worth re-reading \u2014 some prepaid cards do too.";
}

bool VaultEditor::isBlank() const { return draft_.tidied().values.empty() && q(draft_.title).trimmed().isEmpty(); }

void VaultEditor::setValue(const VaultField& field, const std::string& text) {
    draft_.set(field.id, field.formatted(text));
    refresh();
}

void VaultEditor::setTitle(const std::string& text) {
    draft_.title = text;
    refresh();
}

void VaultEditor::save() {
    if (isBlank() || saving_) return;
    VaultItem item = draft_.tidied();
    if (item.kind == VaultKind::card) {
        std::string formatted = Masking::formatCardNumber(item["number"]);
        if (!formatted.empty()) item.values["number"] = formatted;
    }
    saving_ = true;
    refresh();
    onSave_(std::move(item), [editor = QPointer<VaultEditor>(this)](std::optional<std::string> failure) {
        if (!editor) return;
        editor->saving_ = false;
        if (failure) {
            editor->failure_ = std::move(failure);
            editor->refresh();
            return;
        }
        editor->accept();
    });
}

void VaultEditor::refresh() {
    const auto warning = cardWarning();
    warningLine_->setVisible(warning.has_value());
    if (warning) warningLine_->setText(warned(*warning));
    failureLine_->setVisible(failure_.has_value());
    if (failure_) failureLine_->setText(warned(*failure_));
    saveButton_->setEnabled(!isBlank() && !saving_);
}

}  // namespace pellory
