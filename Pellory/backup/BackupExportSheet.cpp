#include "Pellory/backup/BackupExportSheet.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

#include "CoreKit/bindings/MappingStore.h"
#include "CoreKit/system/AppInfo.h"
#include "NotepadKit/Notepad.h"
#include "Pellory/app/AppCoordinator.h"
#include "Pellory/backup/BackupModel.h"
#include "Pellory/ui/panels/Toast.h"
#include "Pellory/ui/style/Form.h"
#include "PlatformKit/defaults/Defaults.h"
#include "PlatformKit/dispatch/Clock.h"
#include "CoreKit/system/Keychain.h"
#include "Pellory/backup/BackupRestore.h"
#include "PlatformKit/net/NetworkInterfaces.h"
#include "PlatformKit/workspace/Workspace.h"
#include "TweakKit/Tweaks.h"
#include "VaultKit/Vault.h"
#include "backup/BackupFile.h"
#include "backup/Gather.h"

namespace pellory {

namespace {

QString text(std::string_view value) { return TextStyle::text(value); }

void wipe(QLineEdit* field) {
    field->setText(QString(field->text().size(), QChar(u'\0')));
    field->clear();
}

}  // namespace

std::size_t perceivedCharacters(const QString& value) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, value);
    std::size_t count = 0;
    while (finder.toNextBoundary() != -1) ++count;
    return count;
}

BackupExportSheet::BackupExportSheet(std::shared_ptr<AppCoordinator> coordinator, QWidget* parent)
    : QDialog(parent),
      coordinator_(std::move(coordinator)),
      keys_(Keychain::queue()),
      tweakReads_(Tweaks::queue(), platform::Answers::Policy::latestWins),
      files_(BackupRestore::queue()) {
    setObjectName("backup-export-sheet");
    setWindowTitle(text(BackupTexts::exportButton));
    setFixedSize(width, height);
    setWindowModality(Qt::WindowModal);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    auto* form = new QWidget(this);
    auto* column = new QVBoxLayout(form);
    auto* include = Form::section(text(BackupTexts::include), form);
    include->setObjectName("section-include");
    auto toggle = [this](QGroupBox* section, const char* name, bool backup::BackupPlan::*part) {
        auto* box = new QCheckBox(section);
        box->setObjectName(name);
        Form::sectionLayout(section)->addWidget(box);
        connect(box, &QCheckBox::toggled, this, [this, part](bool on) {
            plan_.*part = on;
            refresh();
        });
        return box;
    };
    settings_ = toggle(include, "include-settings", &backup::BackupPlan::settings);
    settings_->setText(text(BackupTexts::settings));
    bindings_ = toggle(include, "include-bindings", &backup::BackupPlan::bindings);
    tweaks_ = toggle(include, "include-tweaks", &backup::BackupPlan::tweaks);
    notepad_ = toggle(include, "include-notepad", &backup::BackupPlan::notepad);
    notepad_->setText(text(BackupTexts::notepad));
    column->addWidget(include);

    auto* vault = Form::section(text(BackupTexts::vaultAndKeys), form);
    vault->setObjectName("section-vault");
    secrets_ = toggle(vault, "include-secrets", &backup::BackupPlan::secrets);
    secretsNote_ = Form::caption({}, vault);
    secretsNote_->setObjectName("secrets-note");
    Form::sectionLayout(vault)->addWidget(secretsNote_);
    passphraseBox_ = new QWidget(vault);
    auto* fields = new QVBoxLayout(passphraseBox_);
    fields->setContentsMargins(0, 0, 0, 0);
    auto field = [this](const char* name, std::string_view placeholder) {
        auto* line = new QLineEdit(passphraseBox_);
        line->setObjectName(name);
        line->setEchoMode(QLineEdit::Password);
        line->setPlaceholderText(text(placeholder));
        line->setAccessibleName(text(placeholder));
        connect(line, &QLineEdit::textChanged, this, [this] { refresh(); });
        return line;
    };
    passphrase_ = field("passphrase", BackupTexts::passphraseField);
    confirmation_ = field("confirmation", BackupTexts::repeatField);
    fields->addWidget(passphrase_);
    fields->addWidget(confirmation_);
    auto* sealing = Form::caption(text(BackupTexts::sealingNote), passphraseBox_);
    sealing->setObjectName("sealing-note");
    fields->addWidget(sealing);
    Form::sectionLayout(vault)->addWidget(passphraseBox_);
    column->addWidget(vault);

    auto warning = Form::warning({}, TextStyle::Style::callout, form);
    failureBox_ = warning.box;
    failureBox_->setObjectName("export-failure");
    failureLine_ = warning.line;
    failureLine_->setObjectName("export-failure-line");
    column->addWidget(failureBox_);
    column->addStretch(1);
    stack->addWidget(form, 1);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    stack->addWidget(divider);
    auto* footer = new QHBoxLayout();
    footer->setContentsMargins(12, 12, 12, 12);
    auto* plain = Form::caption(text(BackupTexts::exportFooter), this);
    plain->setObjectName("export-footer-note");
    plain->setWordWrap(false);
    footer->addWidget(plain);
    footer->addStretch(1);
    cancel_ = new QPushButton(text(BackupTexts::cancel), this);
    cancel_->setObjectName("cancel");
    cancel_->setAutoDefault(false);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    footer->addWidget(cancel_);
    export_ = new QPushButton(this);
    export_->setObjectName("export");
    export_->setDefault(true);
    connect(export_, &QPushButton::clicked, this, [this] { exportBackup(); });
    footer->addWidget(export_);
    stack->addLayout(footer);

    // The keychain and the tweaks have no signal; they are read again with every change of the others.
    connections_.emplace_back(coordinator_->store()->changed.connect([this] { reload(); }));
    connections_.emplace_back(coordinator_->notepad()->changed.connect([this] { reload(); }));
    connections_.emplace_back(coordinator_->vault()->changed.connect([this] { reload(); }));
    settings_->setChecked(plan_.settings);
    bindings_->setChecked(plan_.bindings);
    tweaks_->setChecked(plan_.tweaks);
    notepad_->setChecked(plan_.notepad);
    reload();
}

BackupExportSheet::~BackupExportSheet() {
    wipe(passphrase_);
    wipe(confirmation_);
}

std::optional<std::filesystem::path> BackupExportSheet::defaultChooser(QWidget* parent, const QString& name) {
    QFileDialog panel(parent, text(BackupTexts::saveMessage));
    panel.setAcceptMode(QFileDialog::AcceptSave);
    panel.setFileMode(QFileDialog::AnyFile);
    panel.setLabelText(QFileDialog::Accept, text(BackupTexts::savePrompt));
    panel.selectFile(name);
    if (panel.exec() != QDialog::Accepted || panel.selectedFiles().isEmpty()) return std::nullopt;
    return std::filesystem::path(panel.selectedFiles().front().toStdString());
}

std::vector<Tweak> BackupExportSheet::appliedTweaks() const { return appliedTweaks_; }

bool BackupExportSheet::canIncludeSecrets() const {
    const auto& vault = *coordinator_->vault();
    return !storedKeys_.empty() || (vault.isUnlocked() && !vault.isEmpty());
}

backup::BackupPlan BackupExportSheet::effectivePlan() const {
    return {plan_.settings, plan_.bindings && !coordinator_->store()->mappings().empty(),
            plan_.tweaks && !appliedTweaks_.empty(), plan_.notepad && !coordinator_->notepad()->text().empty(),
            plan_.secrets && canIncludeSecrets()};
}

bool BackupExportSheet::isReady() const {
    const auto effective = effectivePlan();
    if (effective.isEmpty()) return false;
    if (!effective.secrets) return true;
    return BackupModel::passphraseAccepted(perceivedCharacters(passphrase_->text()), passphrase_->text().toStdString(),
                                           confirmation_->text().toStdString());
}

void BackupExportSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    reload();
}

void BackupExportSheet::reload() {
    // Each key is a keychain search, which may wait for the keyring's unlock prompt.
    keys_.ask([] { return backup::Gather::storedAPIKeys(); },
              [this](std::map<std::string, std::string> keys) {
                  storedKeys_ = std::move(keys);
                  keysKnown_ = true;
                  refresh();
              });
    countAppliedTweaks();
    refresh();
    if (Tweaks::usesDesktopStores())
        Tweaks::read(tweakReads_, [this] {
            countAppliedTweaks();
            refresh();
        });
}

void BackupExportSheet::countAppliedTweaks() {
    appliedTweaks_.clear();
    for (const Tweak& tweak : Tweaks::all())
        if (Tweaks::isApplied(tweak)) appliedTweaks_.push_back(tweak);
}

void BackupExportSheet::refresh() {
    const auto& vault = *coordinator_->vault();
    bindings_->setText(text(BackupModel::bindingsTitle(std::ssize(coordinator_->store()->mappings()))));
    tweaks_->setText(text(BackupModel::tweaksTitle(std::ssize(appliedTweaks_))));
    notepad_->setEnabled(!coordinator_->notepad()->text().empty());
    secrets_->setText(text(BackupModel::secretsLabel(vault.items().size(), storedKeys_.size())));
    const bool includable = canIncludeSecrets();
    secrets_->setEnabled(includable);
    {
        const QSignalBlocker quiet(secrets_);
        secrets_->setChecked(plan_.secrets);
    }
    secretsNote_->setVisible(!includable);
    secretsNote_->setText(text(vault.exists() && !vault.isUnlocked() ? BackupTexts::vaultLockedForExport
                               : keysKnown()                         ? BackupTexts::nothingToInclude
                                                                     : BackupTexts::checkingKeychain));
    passphraseBox_->setVisible(includable && plan_.secrets);
    failureBox_->setVisible(failure_.has_value());
    failureLine_->setText(text(failure_.value_or("")));
    export_->setText(text(working_ ? BackupTexts::saving : BackupTexts::exportButton));
    export_->setEnabled(!working_ && isReady());
}

void BackupExportSheet::exportBackup() {
    reload();
    if (working_ || !isReady()) return;
    failure_.reset();
    if (!plan_.secrets) return writeBackup();
    // The keys shown may be older than a key saved a moment ago, or not known yet: the file waits
    // for a reading of its own, behind every save asked before it.
    working_ = true;
    refresh();
    keys_.ask([] { return backup::Gather::readAPIKeys(); },
              [this](std::expected<std::map<std::string, std::string>, platform::KeychainStatus> keys) {
                  working_ = false;
                  if (!keys) {
                      failure_ = std::string(BackupTexts::exportKeysUnreadable) + " " +
                                 std::string(platform::description(keys.error()));
                      return refresh();
                  }
                  storedKeys_ = std::move(*keys);
                  keysKnown_ = true;
                  refresh();
                  if (!isReady()) return;
                  writeBackup();
              });
}

void BackupExportSheet::writeBackup() {
    if (plan_.secrets && !canIncludeSecrets()) {
        failure_ = std::string(BackupTexts::exportVaultLocked);
        return refresh();
    }
    // The secrets are taken before the save panel opens; everything else after.
    std::optional<backup::Archive::Secrets> secrets;
    if (plan_.secrets) secrets = backup::Archive::Secrets{coordinator_->vault()->items(), storedKeys_};
    const std::string machine = platform::hostName();
    refresh();
    auto location = chooseLocation(this, text(backup::ArchiveFile::suggestedName(platform::clock()->now(), machine)));
    if (!location) return;

    const auto effective = effectivePlan();
    backup::ArchiveBuilder::Parts parts;
    if (effective.settings) parts.settings = backup::SettingsSnapshot::capture(*coordinator_->defaults());
    if (effective.bindings) {
        auto gathered = backup::Gather::bindings(*coordinator_->store());
        parts.bindings = std::move(gathered.readable);
        parts.unreadableBindings = std::move(gathered.unreadable);
    }
    if (effective.tweaks) {
        parts.tweaks.emplace();
        for (const Tweak& tweak : appliedTweaks_) parts.tweaks->push_back(tweak.id);
    }
    if (effective.notepad) parts.notepad = coordinator_->notepad()->text();
    if (effective.secrets) parts.secrets = std::move(secrets);
    parts.app = AppInfo::versionString();
    parts.machine = machine;
    if (const auto typed = passphrase_->text(); !typed.isEmpty()) parts.passphrase = typed.toStdString();
    parts.date = platform::clock()->now();
    working_ = true;
    refresh();

    files_.write(
        [parts = std::move(parts), rounds = rounds, file = *location]() mutable {
            auto built = backup::ArchiveBuilder::build(std::move(parts), rounds);
            // Written here too: the write ends in an fsync.
            std::optional<std::string> failure;
            if (!built)
                failure = built.error().description();
            else if (auto written = backup::BackupFile::write(*built, file); !written)
                failure = written.error().description();
            return failure;
        },
        [this, coordinator = std::weak_ptr(coordinator_), file = *location](std::optional<std::string> failure) {
            finish(coordinator.lock(), file, std::move(failure), this);
        },
        // A sheet closed meanwhile still has its file announced; a quit meanwhile is not held up
        // by it (the write itself is waited for).
        [coordinator = std::weak_ptr(coordinator_), file = *location](std::optional<std::string> failure) {
            finish(coordinator.lock(), file, std::move(failure), nullptr);
        });
}

void BackupExportSheet::finish(const std::shared_ptr<AppCoordinator>& coordinator, const std::filesystem::path& file,
                               std::optional<std::string> failure, BackupExportSheet* sheet) {
    if (!failure && coordinator) {
        coordinator->toast().show(std::string(BackupTexts::backupSaved), Toast::Kind::done, file.filename().string());
        platform::workspace()->activateFileViewerSelecting({file});
    }
    if (!sheet) return;
    sheet->working_ = false;
    if (failure) {
        sheet->failure_ = std::move(failure);
        sheet->refresh();
        return;
    }
    wipe(sheet->passphrase_);
    wipe(sheet->confirmation_);
    sheet->accept();
}

}  // namespace pellory
