#include "Pellory/backup/BackupImportSheet.h"

#include <QCheckBox>
#include <QDateTime>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <cmath>
#include <expected>

#include "Pellory/app/AppCoordinator.h"
#include "Pellory/backup/BackupModel.h"
#include "Pellory/ui/panels/Toast.h"
#include "Pellory/ui/style/Form.h"
#include "PlatformKit/foundation/Date.h"
#include "VaultKit/Vault.h"

namespace pellory {

namespace {

QString writtenAt(platform::WallTime time) {
    const auto seconds = static_cast<qint64>(std::floor(platform::dates::secondsSince1970(time)));
    const QDateTime local = QDateTime::fromSecsSinceEpoch(seconds).toLocalTime();
    QLocale locale;
    return locale.toString(local.date(), QLocale::ShortFormat) + QStringLiteral(", ") +
           locale.toString(local.time(), QLocale::ShortFormat);
}

}  // namespace

BackupImportSheet::BackupImportSheet(backup::Archive archive, std::filesystem::path from,
                                     std::shared_ptr<AppCoordinator> coordinator, QWidget* parent)
    : QDialog(parent), archive_(std::move(archive)), from_(std::move(from)), coordinator_(std::move(coordinator)) {
    setObjectName("backup-import-sheet");
    setWindowTitle(TextStyle::text(BackupTexts::importButton));
    setFixedSize(width, height);
    setWindowModality(Qt::WindowModal);
    const auto contents = archive_.contents();
    if (archive_.tweaks) tweaks_ = backup::tweaksNamed(*archive_.tweaks);
    plan_ = {contents.settings, contents.bindings >= 1, false, contents.notepad, contents.secrets};

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    auto* scroll = scroll_ = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A bar that came and went would change the width the wrapped notes were measured at.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* form = new QWidget();
    auto* column = new QVBoxLayout(form);

    auto* about = Form::section(TextStyle::text(BackupTexts::thisBackup), form);
    about->setObjectName("section-this-backup");
    auto* rows = new QFormLayout();
    auto row = [&](std::string_view label, const QString& value, const char* name) {
        auto* shown = new QLabel(value, about);
        shown->setObjectName(name);
        shown->setTextFormat(Qt::PlainText);
        shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
        rows->addRow(TextStyle::text(label), shown);
    };
    row(BackupTexts::written, writtenAt(archive_.createdAt), "written");
    row(BackupTexts::by, TextStyle::text(archive_.app), "by");
    if (!archive_.machine.empty()) row(BackupTexts::on, TextStyle::text(archive_.machine), "on");
    Form::sectionLayout(about)->addLayout(rows);
    column->addWidget(about);

    auto* parts = Form::section(TextStyle::text(BackupTexts::restoreSection), form);
    parts->setObjectName("section-restore");
    auto* partsColumn = Form::sectionLayout(parts);
    auto toggle = [this, parts, partsColumn](const QString& title, const char* name, bool backup::BackupPlan::*part) {
        auto* box = new QCheckBox(title, parts);
        box->setObjectName(name);
        box->setChecked(plan_.*part);
        partsColumn->addWidget(box);
        connect(box, &QCheckBox::toggled, this, [this, part](bool on) {
            plan_.*part = on;
            refresh();
        });
        return box;
    };
    auto note = [parts, partsColumn](const std::string& line, const char* name) {
        auto* caption = Form::caption(TextStyle::text(line), parts);
        caption->setObjectName(name);
        partsColumn->addWidget(caption);
    };
    if (contents.settings)
        toggle(TextStyle::text(BackupTexts::settings), "restore-settings", &backup::BackupPlan::settings);
    if (contents.bindings >= 1) {
        toggle(TextStyle::text(BackupModel::bindingsTitle(contents.bindings)), "restore-bindings",
               &backup::BackupPlan::bindings);
        note(std::string(BackupTexts::bindingsNote), "bindings-note");
    }
    if (archive_.skippedBindings() >= 1)
        note(BackupModel::skippedBindingsNote(archive_.skippedBindings()), "skipped-bindings-note");
    if (contents.tweaks >= 1) {
        toggle(TextStyle::text(BackupModel::tweaksTitle(contents.tweaks)), "restore-tweaks",
               &backup::BackupPlan::tweaks);
        note(BackupModel::tweaksNote(tweaks_), "tweaks-note");
    }
    if (contents.notepad) {
        toggle(TextStyle::text(BackupTexts::notepad), "restore-notepad", &backup::BackupPlan::notepad);
        note(std::string(BackupTexts::notepadNote), "notepad-note");
    }
    if (contents.isEmpty()) note(std::string(BackupTexts::emptyBackup), "empty-note");
    column->addWidget(parts);

    if (contents.secrets) {
        auto* vault = Form::section(TextStyle::text(BackupTexts::vaultAndKeys), form);
        vault->setObjectName("section-vault");
        secrets_ = new QCheckBox(TextStyle::text(BackupTexts::secretsSwitch), vault);
        secrets_->setObjectName("restore-secrets");
        secrets_->setChecked(plan_.secrets);
        connect(secrets_, &QCheckBox::toggled, this, [this](bool on) {
            plan_.secrets = on;
            refresh();
        });
        Form::sectionLayout(vault)->addWidget(secrets_);
        lockedNote_ = Form::caption(TextStyle::text(BackupTexts::vaultLockedForImport), vault);
        lockedNote_->setObjectName("vault-locked-note");
        Form::sectionLayout(vault)->addWidget(lockedNote_);
        passphraseBox_ = new QWidget(vault);
        auto* fields = new QVBoxLayout(passphraseBox_);
        fields->setContentsMargins(0, 0, 0, 0);
        passphrase_ = new QLineEdit(passphraseBox_);
        passphrase_->setObjectName("passphrase");
        passphrase_->setEchoMode(QLineEdit::Password);
        passphrase_->setPlaceholderText(TextStyle::text(BackupTexts::passphraseField));
        passphrase_->setAccessibleName(TextStyle::text(BackupTexts::passphraseField));
        connect(passphrase_, &QLineEdit::textChanged, this, [this] { refresh(); });
        fields->addWidget(passphrase_);
        auto* merge = Form::caption(TextStyle::text(BackupTexts::mergeNote), passphraseBox_);
        merge->setObjectName("merge-note");
        fields->addWidget(merge);
        Form::sectionLayout(vault)->addWidget(passphraseBox_);
        column->addWidget(vault);
    }

    auto warning = Form::warning({}, TextStyle::Style::callout, form);
    failureBox_ = warning.box;
    failureBox_->setObjectName("import-failure");
    failureLine_ = warning.line;
    failureLine_->setObjectName("import-failure-line");
    column->addWidget(failureBox_);
    column->addStretch(1);
    scroll->setWidget(form);
    stack->addWidget(scroll, 1);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    stack->addWidget(divider);
    auto* footer = new QHBoxLayout();
    footer->setContentsMargins(12, 12, 12, 12);
    auto* name = Form::caption(TextStyle::text(from_.filename().string()), this);
    name->setObjectName("file-name");
    name->setWordWrap(false);
    footer->addWidget(name, 1);
    auto* cancel = new QPushButton(TextStyle::text(BackupTexts::cancel), this);
    cancel->setObjectName("cancel");
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    footer->addWidget(cancel);
    restore_ = new QPushButton(this);
    restore_->setObjectName("restore");
    restore_->setDefault(true);
    connect(restore_, &QPushButton::clicked, this, [this] { confirmRestore(); });
    footer->addWidget(restore_);
    stack->addLayout(footer);

    connections_.emplace_back(coordinator_->vault()->changed.connect([this] { refresh(); }));
    refresh();
}

BackupImportSheet::~BackupImportSheet() {
    if (passphrase_) {
        passphrase_->setText(QString(passphrase_->text().size(), QChar(u'\0')));
        passphrase_->clear();
    }
}

backup::BackupPlan BackupImportSheet::effectivePlan() const {
    auto effective = plan_;
    effective.secrets = plan_.secrets && coordinator_->vault()->isUnlocked();
    return effective;
}

bool BackupImportSheet::isReady() const {
    const auto effective = effectivePlan();
    if (effective.isEmpty()) return false;
    return !effective.secrets || (passphrase_ && !passphrase_->text().isEmpty());
}

std::string BackupImportSheet::consequences() const { return BackupModel::consequences(effectivePlan(), tweaks_); }

void BackupImportSheet::refresh() {
    if (secrets_) {
        const bool unlocked = coordinator_->vault()->isUnlocked();
        secrets_->setEnabled(unlocked);
        lockedNote_->setVisible(!unlocked);
        passphraseBox_->setVisible(unlocked && plan_.secrets);
    }
    failureBox_->setVisible(failure_.has_value());
    failureLine_->setText(TextStyle::text(failure_.value_or("")));
    restore_->setText(TextStyle::text(working_ ? BackupTexts::restoring : BackupTexts::restoreButton));
    restore_->setEnabled(!working_ && !checking_ && isReady());
}

QMessageBox* BackupImportSheet::confirmation() const { return confirmation_; }

void BackupImportSheet::confirmRestore() {
    if (working_ || checking_ || !isReady()) return;
    // A passphrase that does not open the secrets is said before the warning that asks to go on.
    if (effectivePlan().secrets && archive_.secrets) {
        failure_.reset();
        checking_ = true;
        refresh();
        using Opened = std::expected<void, backup::RestoreError>;
        auto checked = answers_.reply<Opened>([this](Opened opened) {
            checking_ = false;
            if (!opened) {
                showFailure(opened.error().description());
                return;
            }
            refresh();
            askToRestore();
        });
        BackupRestore::checkPassphrase(archive_, passphrase_->text().toStdString(), std::move(checked), background);
        return;
    }
    askToRestore();
}

void BackupImportSheet::showFailure(std::string sentence) {
    failure_ = std::move(sentence);
    refresh();
    // The line is at the foot of the form, which may be scrolled away from it; it is brought into
    // view once the form has been laid out again with it.
    QMetaObject::invokeMethod(
        this, [this] { scroll_->ensureWidgetVisible(failureBox_); }, Qt::QueuedConnection);
}

void BackupImportSheet::askToRestore() {
    if (confirmation_) confirmation_->deleteLater();
    // The question is the box's text; the title bar, which a window manager cuts to its width,
    // names only what the box is about.
    auto* box = new QMessageBox(QMessageBox::Warning, TextStyle::text(BackupTexts::confirmWindowTitle),
                                TextStyle::text(BackupTexts::confirmTitle), QMessageBox::NoButton, this);
    box->setObjectName("restore-confirmation");
    box->setInformativeText(TextStyle::text(consequences()));
    QPushButton* accept = box->addButton(TextStyle::text(BackupTexts::restoreButton), QMessageBox::DestructiveRole);
    accept->setObjectName("confirm");
    QPushButton* cancel = box->addButton(QMessageBox::Cancel);
    box->setDefaultButton(cancel);
    box->setWindowModality(Qt::WindowModal);
    confirmation_ = box;
    connect(box, &QMessageBox::finished, this, [this, box, accept](int) {
        const bool chosen = box->clickedButton() == accept;
        box->deleteLater();
        if (confirmation_ == box) confirmation_ = nullptr;
        if (chosen) restore();
    });
    box->open();
}

void BackupImportSheet::restore() {
    failure_.reset();
    working_ = true;
    refresh();
    const std::string passphrase = passphrase_ ? passphrase_->text().toStdString() : std::string();
    auto coordinator = coordinator_;
    using Restored = std::expected<std::string, backup::RestoreError>;
    const auto toast = [coordinator](const Restored& done) {
        if (done) coordinator->toast().show(std::string(BackupTexts::restored), Toast::Kind::done, *done);
    };
    // Closing the sheet does not stop a restore: its toast still shows.
    auto restored = answers_.reply<Restored>(
        [this, toast](Restored done) {
            toast(done);
            working_ = false;
            if (!done) {
                showFailure(done.error().description());
                return;
            }
            if (passphrase_) passphrase_->clear();
            accept();
        },
        toast);
    BackupRestore::apply(archive_, effectivePlan(), passphrase, coordinator, std::move(restored), background);
}

}  // namespace pellory
