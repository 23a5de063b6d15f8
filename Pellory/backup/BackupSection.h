#pragma once
// The General tab's Backup block: a line on what a backup holds, "Export…", which opens the export
// sheet, and "Import…", which asks for a file, reads and decodes it, and opens the import sheet
// for it, or says in an alert why the file cannot be read. Each sheet is made anew every time.
#include <QPointer>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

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

    void beginExport();
    void beginImport();

    // The sheets and the alert while they are up.
    BackupExportSheet* exportSheet() const;
    BackupImportSheet* importSheet() const;
    QMessageBox* alert() const;

private:
    void showUnreadable(const std::string& reason);

    std::shared_ptr<AppCoordinator> coordinator_;
    QPointer<BackupExportSheet> exportSheet_;
    QPointer<BackupImportSheet> importSheet_;
    QPointer<QMessageBox> alert_;
};

}  // namespace pellory
