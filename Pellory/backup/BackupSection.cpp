#include "Pellory/backup/BackupSection.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "Pellory/backup/BackupExportSheet.h"
#include "Pellory/backup/BackupImportSheet.h"
#include "Pellory/backup/BackupModel.h"
#include "Pellory/ui/style/Form.h"
#include "Pellory/backup/BackupRestore.h"
#include "PlatformKit/files/Files.h"
#include "backup/Archive.h"

namespace pellory {

BackupSection::BackupSection(std::shared_ptr<AppCoordinator> coordinator, QWidget* parent)
    : QWidget(parent), coordinator_(std::move(coordinator)),
      files_(BackupRestore::queue(), platform::Answers::Policy::latestWins) {
    setObjectName("backup-section");
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);
    auto* row = new QHBoxLayout();
    auto* summary = Form::caption(TextStyle::text(BackupTexts::sectionSummary), this);
    summary->setObjectName("backup-summary");
    row->addWidget(summary, 1);
    row->addSpacing(12);
    auto* exportButton = new QPushButton(TextStyle::text(BackupTexts::exportButton), this);
    exportButton->setObjectName("backup-export");
    connect(exportButton, &QPushButton::clicked, this, [this] { beginExport(); });
    row->addWidget(exportButton, 0, Qt::AlignVCenter);
    auto* importButton = new QPushButton(TextStyle::text(BackupTexts::importButton), this);
    importButton->setObjectName("backup-import");
    connect(importButton, &QPushButton::clicked, this, [this] { beginImport(); });
    row->addWidget(importButton, 0, Qt::AlignVCenter);
    stack->addLayout(row);
}

std::optional<std::filesystem::path> BackupSection::defaultChooser(QWidget* parent) {
    QFileDialog panel(parent, TextStyle::text(BackupTexts::openMessage));
    panel.setAcceptMode(QFileDialog::AcceptOpen);
    panel.setFileMode(QFileDialog::ExistingFile);
    panel.setLabelText(QFileDialog::Accept, TextStyle::text(BackupTexts::openPrompt));
    if (panel.exec() != QDialog::Accepted || panel.selectedFiles().isEmpty()) return std::nullopt;
    return std::filesystem::path(panel.selectedFiles().front().toStdString());
}

BackupExportSheet* BackupSection::exportSheet() const { return exportSheet_; }
BackupImportSheet* BackupSection::importSheet() const { return importSheet_; }
QMessageBox* BackupSection::alert() const { return alert_; }

void BackupSection::beginExport() {
    if (exportSheet_) return;
    auto* sheet = new BackupExportSheet(coordinator_, window());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    exportSheet_ = sheet;
    if (preparingExport) preparingExport(*sheet);
    sheet->open();
}

void BackupSection::beginImport() {
    auto chosen = chooseBackup(window());
    if (!chosen) return;
    // The user's file may be large, slow or no file at all: it is read away from the main thread.
    // A file chosen later wins: an earlier one's answer never replaces its sheet.
    files_.ask(
        [file = *chosen] {
            std::expected<backup::Archive, std::string> archive = std::unexpected(std::string());
            if (auto bytes = platform::files::readChosenFile(file, largestBackup); !bytes) {
                archive = std::unexpected(bytes.error().description());
            } else if (auto decoded = backup::ArchiveFile::decode(*bytes); !decoded) {
                archive = std::unexpected(decoded.error().description());
            } else {
                archive = std::move(*decoded);
            }
            return archive;
        },
        [this, file = *chosen](std::expected<backup::Archive, std::string> archive) {
            opened(file, std::move(archive));
        });
}

void BackupSection::opened(const std::filesystem::path& file, std::expected<backup::Archive, std::string> archive) {
    if (!archive) return showUnreadable(archive.error());
    if (importSheet_) importSheet_->close();
    auto* sheet = new BackupImportSheet(std::move(*archive), file, coordinator_, window());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    importSheet_ = sheet;
    if (preparingImport) preparingImport(*sheet);
    sheet->open();
}

void BackupSection::showUnreadable(const std::string& reason) {
    if (alert_) alert_->deleteLater();
    auto* box = new QMessageBox(QMessageBox::Warning, TextStyle::text(BackupTexts::unreadableFileTitle),
                                TextStyle::text(BackupTexts::unreadableFile), QMessageBox::Ok, window());
    box->setObjectName("backup-unreadable");
    box->setInformativeText(TextStyle::text(reason));
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    alert_ = box;
    box->open();
}

}  // namespace pellory
