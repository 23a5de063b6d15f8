#pragma once
// The General tab's Backup block: a line on what a backup holds, "Export…", which opens the export
// sheet, and "Import…", which asks for a file, reads and decodes it off the main thread, and opens
// the import sheet for it, or says in an alert why the file cannot be read. Each sheet is made
// anew every time.
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "PlatformKit/dispatch/Answers.h"
#include "backup/Archive.h"

class QMessageBox;

namespace pellory {

class AppCoordinator;
class BackupExportSheet;
class BackupImportSheet;

class BackupSection : public QWidget {
public:
    using OpenChooser = std::function<std::optional<std::filesystem::path>(QWidget* parent)>;

    BackupSection(std::shared_ptr<AppCoordinator> coordinator, QWidget* parent = nullptr);

    // The open panel; a modal file dialog unless replaced (tests answer it themselves).
    OpenChooser chooseBackup = defaultChooser;
    static std::optional<std::filesystem::path> defaultChooser(QWidget* parent);
    // Called with each sheet before it opens (tests answer its panels and run its work).
    std::function<void(BackupExportSheet&)> preparingExport;
    std::function<void(BackupImportSheet&)> preparingImport;
    // A backup holds settings, bindings, the note and secrets: far below this.
    static constexpr std::uint64_t largestBackup = 64ull * 1024 * 1024;

    void beginExport();
    void beginImport();

    // The sheets and the alert while they are up.
    BackupExportSheet* exportSheet() const;
    BackupImportSheet* importSheet() const;
    QMessageBox* alert() const;

private:
    void showUnreadable(const std::string& reason);
    void opened(const std::filesystem::path& file, std::expected<backup::Archive, std::string> archive);

    std::shared_ptr<AppCoordinator> coordinator_;
    QPointer<BackupExportSheet> exportSheet_;
    QPointer<BackupImportSheet> importSheet_;
    QPointer<QMessageBox> alert_;
    // The chosen files' readings; only the latest chosen opens a sheet.
    platform::Answers files_;
};

}  // namespace pellory
