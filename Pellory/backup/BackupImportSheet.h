#pragma once
// The import sheet: what a decoded backup holds, the parts to restore, the passphrase of its
// secrets, and a confirmation that says what the restore will really do (which tweaks, and
// whether this desktop skips some) before BackupRestore runs. A success closes the sheet with a toast; a
// failure stays on it as an orange line with every choice and the passphrase kept. The secrets
// switch follows the vault's lock live.
#include <QDialog>
#include <QPointer>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Pellory/backup/BackupRestore.h"
#include "PlatformKit/dispatch/Answers.h"
#include "PlatformKit/dispatch/Signal.h"
#include "backup/Archive.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QMessageBox;
class QPushButton;
class QScrollArea;
class QWidget;

namespace pellory {

class AppCoordinator;

class BackupImportSheet : public QDialog {
public:
    static constexpr int width = 480;
    static constexpr int height = 500;

    BackupImportSheet(backup::Archive archive, std::filesystem::path from, std::shared_ptr<AppCoordinator> coordinator,
                      QWidget* parent = nullptr);
    ~BackupImportSheet() override;

    // Where the secrets are opened; BackupRestore::queue() when empty.
    BackupRestore::Background background;

    // The file the backup was read from.
    const std::filesystem::path& file() const { return from_; }
    const backup::BackupPlan& plan() const { return plan_; }
    backup::BackupPlan effectivePlan() const;
    bool isReady() const;
    bool isWorking() const { return working_; }
    const std::optional<std::string>& failure() const { return failure_; }
    // The confirmation's message, for the plan of this moment.
    std::string consequences() const;

    // The footer's Restore button: checks the passphrase when secrets are restored, then opens the
    // confirmation.
    void confirmRestore();
    // The confirmation while it is up.
    QMessageBox* confirmation() const;
    // The confirmation's Restore.
    void restore();
    void refresh();

private:
    void askToRestore();
    void showFailure(std::string sentence);

    backup::Archive archive_;
    std::filesystem::path from_;
    std::shared_ptr<AppCoordinator> coordinator_;
    std::vector<Tweak> tweaks_;
    backup::BackupPlan plan_;
    bool working_ = false;
    bool checking_ = false;
    std::optional<std::string> failure_;

    QCheckBox* secrets_ = nullptr;
    QLabel* lockedNote_ = nullptr;
    QWidget* passphraseBox_ = nullptr;
    QLineEdit* passphrase_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* failureBox_ = nullptr;
    QLabel* failureLine_ = nullptr;
    QPushButton* restore_ = nullptr;
    QPointer<QMessageBox> confirmation_;
    std::vector<platform::ScopedConnection> connections_;
    // The answers of the passphrase check and of the restore; applied only while the sheet lives.
    platform::Answers answers_{"com.veskor.pellory.backup-import"};
};

}  // namespace pellory
