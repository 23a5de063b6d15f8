#pragma once
// The export sheet: which parts go into a backup file, the file's own passphrase (typed twice)
// when secrets go in, and where the file is saved. The archive is built off the main thread (the
// key derivation is slow) and written owner-only through BackupFile; a success shows the toast,
// selects the file in the file manager and closes the sheet, a failure stays on it as an orange
// line with everything typed kept. The form follows the bindings, the note and the vault live.
#include <QDialog>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PlatformKit/dispatch/Answers.h"
#include "PlatformKit/dispatch/Signal.h"
#include "TweakKit/Tweak.h"
#include "backup/ArchiveBuilder.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace pellory {

class AppCoordinator;

class BackupExportSheet : public QDialog {
public:
    // Asks where to save, proposing `name`; nothing when the user cancels.
    using SaveChooser = std::function<std::optional<std::filesystem::path>(QWidget* parent, const QString& name)>;

    static constexpr int width = 480;
    static constexpr int height = 460;

    BackupExportSheet(std::shared_ptr<AppCoordinator> coordinator, QWidget* parent = nullptr);
    ~BackupExportSheet() override;

    // The save panel; a modal file dialog unless replaced (tests answer it themselves).
    SaveChooser chooseLocation = defaultChooser;
    static std::optional<std::filesystem::path> defaultChooser(QWidget* parent, const QString& name);
    // The iteration count of the sealing key; lower only in tests.
    std::int64_t rounds = backup::ArchiveBuilder::exportRounds;

    const backup::BackupPlan& plan() const { return plan_; }
    backup::BackupPlan effectivePlan() const;
    bool isReady() const;
    bool isWorking() const { return working_; }
    const std::optional<std::string>& failure() const { return failure_; }
    std::vector<Tweak> appliedTweaks() const;
    bool canIncludeSecrets() const;

    // The Export button. With the secrets, the keyring is read again first (behind any key saved
    // before) and the file written only with its answer.
    void exportBackup();
    // Reads the tweak preferences again and redraws; the keychain is read on its queue and the
    // sheet redrawn when it answers.
    void reload();
    // The tweaks a backup takes: those on, not only by the desktop's default.
    void countAppliedTweaks();
    // Whether the keychain has answered since the sheet was made.
    bool keysKnown() const { return keysKnown_; }
    // Redraws from the services and what was last read.
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Announces the written archive, or shows why it was not; `sheet` is null when the sheet was
    // closed meanwhile.
    static void finish(const std::shared_ptr<AppCoordinator>& coordinator, const std::filesystem::path& file,
                       std::optional<std::string> failure, BackupExportSheet* sheet);

    std::shared_ptr<AppCoordinator> coordinator_;
    backup::BackupPlan plan_{true, true, true, true, false};
    bool working_ = false;
    std::optional<std::string> failure_;
    // Takes the parts, asks where to save and writes the file, with the keys just read.
    void writeBackup();

    // Re-read at every refresh: the keychain and the tweak preferences have no signal.
    std::map<std::string, std::string> storedKeys_;
    bool keysKnown_ = false;
    std::vector<Tweak> appliedTweaks_;

    QCheckBox* settings_ = nullptr;
    QCheckBox* bindings_ = nullptr;
    QCheckBox* tweaks_ = nullptr;
    QCheckBox* notepad_ = nullptr;
    QCheckBox* secrets_ = nullptr;
    QLabel* secretsNote_ = nullptr;
    QWidget* passphraseBox_ = nullptr;
    QLineEdit* passphrase_ = nullptr;
    QLineEdit* confirmation_ = nullptr;
    QWidget* failureBox_ = nullptr;
    QLabel* failureLine_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* export_ = nullptr;
    std::vector<platform::ScopedConnection> connections_;
    platform::Answers keys_;
    // KDE's or Xfce's settings, read again for the count of tweaks.
    platform::Answers tweakReads_;
    // The archive's build and its file's write: quit waits for it.
    platform::Answers files_;
};

// User-perceived characters (grapheme clusters) of a text.
std::size_t perceivedCharacters(const QString& text);

}  // namespace pellory
