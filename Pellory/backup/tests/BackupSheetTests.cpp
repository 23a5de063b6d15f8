// The Backup section and its sheets, offscreen: their states, texts and buttons, an export to disk
// and an import through the section; each sheet is also drawn to /tmp/backupui23-shots/.
#include <gtest/gtest.h>

#include <future>

#include <sys/stat.h>
#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include "Pellory/backup/BackupExportSheet.h"
#include "Pellory/backup/BackupImportSheet.h"
#include "Pellory/backup/BackupModel.h"
#include "Pellory/backup/BackupSection.h"
#include "Pellory/backup/tests/BackupFixture.h"
#include "Pellory/testing/ViewInspection.h"
#include "Pellory/ui/panels/Toast.h"
#include "PlatformKit/sim/SimWorld.h"
#include "PlatformKit/testing/OffMainThread.h"
#include "PlatformKit/testing/ManualWork.h"
#include "PlatformKit/testing/SimPlatform.h"
#include "backup/ArchiveBuilder.h"
#include "backup/BackupFile.h"
#include "backup/Gather.h"

namespace pellory::backuptests {
namespace {

using backup::Archive;

std::string textOf(const QWidget* root, const char* name) {
    if (auto* label = root->findChild<QLabel*>(QString::fromLatin1(name))) return label->text().toStdString();
    if (auto* button = root->findChild<QAbstractButton*>(QString::fromLatin1(name)))
        return button->text().toStdString();
    ADD_FAILURE() << "no text named " << name;
    return {};
}

bool shown(const QWidget* root, const char* name) {
    auto* widget = root->findChild<QWidget*>(QString::fromLatin1(name));
    return widget && widget->isVisibleTo(root);
}

// Lays the widget out, checks that no text is cut off and draws it.
void shoot(QWidget& widget, const std::string& name) {
    pellory::testing::settle(&widget);
    EXPECT_EQ(pellory::testing::clippedTexts(&widget), std::vector<std::string>{}) << name;
    fs::create_directories("/tmp/backupui23-shots");
    widget.grab().save(QString::fromStdString("/tmp/backupui23-shots/" + name + ".png"));
}

class BackupSheetTest : public BackupFixture {
protected:
    Archive archive(bool withSecrets, std::string machine = "Lab desk") {
        const auto bindings = backup::Gather::bindings(*coordinator->store());
        backup::ArchiveBuilder::Parts parts;
        parts.date = march1st();
        parts.app = "1.4 (212)";
        parts.machine = std::move(machine);
        parts.settings = backup::SettingsSnapshot::capture(*defaults);
        parts.bindings = bindings.readable;
        parts.unreadableBindings = bindings.unreadable;
        parts.tweaks = std::vector<std::string>{"showAllExtensions", "instantDock", "noQuarantinePrompt"};
        parts.notepad = coordinator->notepad()->text();
        if (withSecrets)
            parts.secrets = Archive::Secrets{coordinator->vault()->items(), backup::Gather::storedAPIKeys()};
        parts.passphrase = "file passphrase";
        auto built = backup::ArchiveBuilder::build(parts, 1000);
        EXPECT_TRUE(built.has_value());
        return *backup::ArchiveFile::decode(backup::ArchiveFile::encode(*built));
    }
    static void type(QWidget* root, const char* field, const QString& text) {
        find<QLineEdit>(root, field)->setText(text);
    }
};

TEST_F(BackupSheetTest, ExportSheetOffersWhatThereIsAndAsksForAPassphraseTwice) {
    // On only because the desktop's defaults are the tweak: not something the user applied.
    sim.desktopSettings().installKey("org.gnome.desktop.privacy", "send-software-usage-stats", "false");
    sim.desktopSettings().installKey("org.gnome.desktop.privacy", "report-technical-problems", "false");
    BackupExportSheet sheet(coordinator);
    sheet.show();
    settle();
    for (const char* name : {"include-settings", "include-bindings", "include-tweaks", "include-notepad"})
        EXPECT_TRUE(find<QCheckBox>(&sheet, name)->isChecked()) << name;
    EXPECT_FALSE(find<QCheckBox>(&sheet, "include-secrets")->isChecked());
    EXPECT_EQ(textOf(&sheet, "include-bindings"), "Bindings (2)");
    EXPECT_EQ(textOf(&sheet, "include-tweaks"), "Applied tweaks (2)");
    EXPECT_EQ(textOf(&sheet, "include-secrets"), "3 vault entries and 2 AI keys");
    EXPECT_FALSE(shown(&sheet, "passphrase"));
    EXPECT_TRUE(find<QPushButton>(&sheet, "export")->isEnabled());
    EXPECT_EQ(textOf(&sheet, "export"), "Export\u2026");
    EXPECT_EQ(textOf(&sheet, "export-footer-note"), "Bindings and tweaks are plain JSON you can read.");

    find<QCheckBox>(&sheet, "include-secrets")->click();
    EXPECT_TRUE(shown(&sheet, "passphrase"));
    EXPECT_TRUE(shown(&sheet, "sealing-note"));
    auto* exportButton = find<QPushButton>(&sheet, "export");
    struct Case {
        QString passphrase, repeated;
        bool enabled;
    };
    const Case cases[] = {
        {"", "", false},
        {"1234567", "1234567", false},
        {"12345678", "12345678", true},
        {"abcdefgh", "abcdefgH", false},
        {QString::fromUtf8("🔑🔑🔑🔑🔑🔑🔑🔑"), QString::fromUtf8("🔑🔑🔑🔑🔑🔑🔑🔑"), true},
        {QString::fromUtf8("🇩🇪🇩🇪🇩🇪🇩🇪🇩🇪🇩🇪🇩🇪"), QString::fromUtf8("🇩🇪🇩🇪🇩🇪🇩🇪🇩🇪🇩🇪🇩🇪"), false},
    };
    for (const auto& c : cases) {
        type(&sheet, "passphrase", c.passphrase);
        type(&sheet, "confirmation", c.repeated);
        EXPECT_EQ(exportButton->isEnabled(), c.enabled) << c.passphrase.toStdString();
    }
    shoot(sheet, "export-secrets");
}

TEST_F(BackupSheetTest, ExportSheetWithoutSecretsToOffer) {
    coordinator->notepad()->setText("");
    ASSERT_TRUE(Keychain::delete_("anthropic-api-key"));
    ASSERT_TRUE(Keychain::delete_("api-key-xAI"));
    coordinator->vault()->lock();
    BackupExportSheet sheet(coordinator);
    sheet.show();
    settle();
    EXPECT_FALSE(find<QCheckBox>(&sheet, "include-notepad")->isEnabled());
    EXPECT_FALSE(sheet.effectivePlan().notepad);
    EXPECT_EQ(textOf(&sheet, "include-secrets"), "Nothing to include");
    EXPECT_FALSE(find<QCheckBox>(&sheet, "include-secrets")->isEnabled());
    EXPECT_EQ(textOf(&sheet, "secrets-note"),
              "Open the vault first \u2014 its entries cannot be read while it is locked.");
    shoot(sheet, "export-locked");

    // With nothing but empty parts ticked, Export waits.
    coordinator->store()->replaceAll({});
    for (const char* name : {"include-settings", "include-tweaks"}) find<QCheckBox>(&sheet, name)->click();
    EXPECT_EQ(textOf(&sheet, "include-bindings"), "Bindings (0)");
    EXPECT_FALSE(find<QPushButton>(&sheet, "export")->isEnabled());
    find<QCheckBox>(&sheet, "include-settings")->click();
    EXPECT_TRUE(find<QPushButton>(&sheet, "export")->isEnabled());

    reopenVault();
    ASSERT_TRUE(eraseVault().has_value());
    settle();
    EXPECT_EQ(textOf(&sheet, "secrets-note"), "There is nothing in the vault and no AI key stored.");
}

TEST_F(BackupSheetTest, ExportWritesAnOwnerOnlyFileAndShowsIt) {
    const fs::path file = home.path() / "Backups" / "mine.json";
    fs::create_directories(file.parent_path());
    BackupExportSheet sheet(coordinator);
    sheet.rounds = 1000;
    int asked = 0;
    QString proposed;
    sheet.chooseLocation = [&](QWidget*, const QString& name) -> std::optional<fs::path> {
        ++asked;
        proposed = name;
        if (asked == 1) return std::nullopt;
        return file;
    };
    sheet.show();
    find<QCheckBox>(&sheet, "include-secrets")->click();
    type(&sheet, "passphrase", "file passphrase");
    type(&sheet, "confirmation", "file passphrase");

    sheet.exportBackup();  // the panel is cancelled
    settle();
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(proposed.startsWith("Pellory-")) << proposed.toStdString();
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_TRUE(find<QPushButton>(&sheet, "export")->isEnabled());

    sheet.exportBackup();
    EXPECT_EQ(textOf(&sheet, "export"), "Saving\u2026");
    EXPECT_FALSE(find<QPushButton>(&sheet, "export")->isEnabled());
    settle();
    EXPECT_EQ(asked, 2);
    ASSERT_TRUE(fs::exists(file));
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600);
    auto read = backup::ArchiveFile::decode(platform::files::readFile(file, platform::files::largestOwnFile).value());
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->contents(), (Archive::Contents{true, 2, 2, true, true}));
    EXPECT_EQ(read->skippedBindings(), 1);
    ASSERT_TRUE(backup::ArchiveBuilder::secrets(*read, "file passphrase").has_value());
    auto toast = shell.toast.viewForTesting();
    ASSERT_TRUE(toast.has_value());
    EXPECT_EQ(toast->message, "Backup saved");
    EXPECT_EQ(toast->detail, "mine.json");
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_TRUE(find<QLineEdit>(&sheet, "passphrase")->text().isEmpty());
}

TEST_F(BackupSheetTest, SecretsThatWentAwayStopTheExportBeforeThePanel) {
    ASSERT_TRUE(Keychain::delete_("anthropic-api-key"));
    ASSERT_TRUE(Keychain::delete_("api-key-xAI"));
    BackupExportSheet sheet(coordinator);
    int asked = 0;
    sheet.chooseLocation = [&](QWidget*, const QString&) -> std::optional<fs::path> {
        ++asked;
        return std::nullopt;
    };
    sheet.show();
    find<QCheckBox>(&sheet, "include-secrets")->click();
    type(&sheet, "passphrase", "file passphrase");
    type(&sheet, "confirmation", "file passphrase");
    coordinator->vault()->lock();
    EXPECT_FALSE(find<QCheckBox>(&sheet, "include-secrets")->isEnabled());
    EXPECT_TRUE(find<QCheckBox>(&sheet, "include-secrets")->isChecked());
    find<QPushButton>(&sheet, "export")->click();
    settle();
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(textOf(&sheet, "export-failure-line"), "The vault locked while this was open. Unlock it and try again.");
    EXPECT_TRUE(shown(&sheet, "export-failure"));

    reopenVault();
    find<QPushButton>(&sheet, "export")->click();
    settle();
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(shown(&sheet, "export-failure"));
}

// Seven keychain searches per read: they run on the keyring's queue, the sheet says it is checking
// until the first answer, and a reading asked later is the one that stays.
TEST_F(BackupSheetTest, TheExportSheetReadsTheKeychainOffTheMainThreadAndKeepsTheLatestAnswer) {
    ASSERT_TRUE(eraseVault().has_value());
    sim.keychain().setMainThreadGuarded(true);
    BackupExportSheet sheet(coordinator);
    sheet.show();
    EXPECT_FALSE(sheet.keysKnown());
    EXPECT_EQ(textOf(&sheet, "secrets-note"), "Checking the keyring for AI keys\u2026");
    settle();
    EXPECT_TRUE(sheet.keysKnown());
    EXPECT_EQ(textOf(&sheet, "include-secrets"), "2 AI keys");

    platform::testing::ManualWork work;
    sheet.reload();
    sim.keychain().setMainThreadGuarded(false);
    Keychain::queue()->write([] { Keychain::delete_("api-key-xAI"); });
    sim.keychain().setMainThreadGuarded(true);
    sheet.reload();
    ASSERT_TRUE(work.runNext());  // the first reading, before the removal
    main.runUntilIdle();
    EXPECT_EQ(textOf(&sheet, "include-secrets"), "2 AI keys");
    work.runAll();
    main.runUntilIdle();
    EXPECT_EQ(textOf(&sheet, "include-secrets"), "1 AI key");
}

// Export clicked before the keyring answered the sheet's first reading (or with a key saved a
// moment ago): the file waits for a reading of its own and holds every key; a keyring that cannot
// be read stops the export with a sentence, and no file is written.
TEST_F(BackupSheetTest, AnExportWaitsForTheKeyringBeforeItWritesTheSecrets) {
    struct Case {
        const char* name;
        std::optional<platform::KeychainStatus> copyFails;
    };
    for (const Case& c : {Case{"answered", std::nullopt}, Case{"locked", platform::KeychainStatus::interactionNotAllowed}}) {
        SCOPED_TRACE(c.name);
        const fs::path file = home.path() / (std::string(c.name) + ".json");
        platform::testing::ManualWork work;
        BackupExportSheet sheet(coordinator);
        sheet.rounds = 1000;
        int asked = 0;
        sheet.chooseLocation = [&](QWidget*, const QString&) -> std::optional<fs::path> {
            ++asked;
            return file;
        };
        sheet.show();
        ASSERT_FALSE(sheet.keysKnown());
        find<QCheckBox>(&sheet, "include-secrets")->click();
        type(&sheet, "passphrase", "file passphrase");
        type(&sheet, "confirmation", "file passphrase");
        // A key saved a moment before the click, still on its way to the keyring.
        Keychain::queue()->write([] { Keychain::set("openai-secret", "api-key-openAI"); });
        sim.keychain().setFailure(platform::SimKeychain::Operation::copy, c.copyFails);
        find<QPushButton>(&sheet, "export")->click();
        EXPECT_EQ(asked, 0);
        EXPECT_EQ(textOf(&sheet, "export"), "Saving\u2026");
        for (int round = 0; round < 10 && (work.runAll() > 0 || main.runUntilIdle() > 0); ++round) {
        }
        sim.keychain().setFailure(platform::SimKeychain::Operation::copy, std::nullopt);
        if (c.copyFails) {
            EXPECT_EQ(asked, 0);
            EXPECT_FALSE(fs::exists(file));
            EXPECT_EQ(textOf(&sheet, "export-failure-line"),
                      "The AI keys in the keyring could not be read, so nothing was saved. The keyring is locked and "
                      "could not be unlocked.");
            EXPECT_TRUE(find<QPushButton>(&sheet, "export")->isEnabled());
            continue;
        }
        EXPECT_EQ(asked, 1);
        ASSERT_TRUE(fs::exists(file));
        auto read =
            backup::ArchiveFile::decode(platform::files::readFile(file, platform::files::largestOwnFile).value());
        ASSERT_TRUE(read.has_value());
        auto secrets = backup::ArchiveBuilder::secrets(*read, "file passphrase");
        ASSERT_TRUE(secrets.has_value());
        EXPECT_EQ(secrets->apiKeys, (std::map<std::string, std::string>{{"anthropic-api-key", "sk-ant-secret"},
                                                                        {"api-key-openAI", "openai-secret"},
                                                                        {"api-key-xAI", "xai-secret"}}));
        ASSERT_TRUE(Keychain::delete_("api-key-openAI"));
    }
}

// An export under way when its sheet closes still writes and announces its file; at a quit right
// after it began, the file is still written and nothing of the export holds the coordinator
// (whose end gives the compositor its shortcuts back).
TEST_F(BackupSheetTest, AnExportUnderWayStillWritesWhenItsSheetClosesOrTheProgramQuits) {
    for (const bool quits : {false, true}) {
        SCOPED_TRACE(quits ? "quit" : "sheet closed");
        const fs::path file = home.path() / (quits ? "at-quit.json" : "closed.json");
        auto sheet = std::make_unique<BackupExportSheet>(coordinator);
        sheet->rounds = 1000;
        sheet->chooseLocation = [&](QWidget*, const QString&) -> std::optional<fs::path> { return file; };
        sheet->show();
        sheet->exportBackup();
        ASSERT_TRUE(sheet->isWorking());
        if (!quits) find<QPushButton>(sheet.get(), "cancel")->click();
        sheet.reset();
        if (quits) {
            const std::weak_ptr<AppCoordinator> gone = coordinator;
            coordinator.reset();
            EXPECT_TRUE(gone.expired()) << "the export's answer held the coordinator";
        }
        settle();
        EXPECT_TRUE(fs::exists(file));
        if (!quits) {
            auto toast = shell.toast.viewForTesting();
            ASSERT_TRUE(toast.has_value());
            EXPECT_EQ(toast->message, "Backup saved");
        }
    }
}

TEST_F(BackupSheetTest, ImportSheetSaysWhatTheRestoreWillDo) {
    BackupImportSheet sheet(archive(true), "/somewhere/Pellory-2026-03-01-Lab-desk.json", coordinator);
    sheet.show();
    EXPECT_EQ(textOf(&sheet, "by"), "1.4 (212)");
    EXPECT_EQ(textOf(&sheet, "on"), "Lab desk");
    EXPECT_EQ(textOf(&sheet, "file-name"), "Pellory-2026-03-01-Lab-desk.json");
    EXPECT_TRUE(find<QCheckBox>(&sheet, "restore-settings")->isChecked());
    EXPECT_EQ(textOf(&sheet, "restore-bindings"), "Bindings (2)");
    EXPECT_EQ(textOf(&sheet, "skipped-bindings-note"),
              "1 binding in this file could not be read by this version of Pellory and will be kept unused.");
    EXPECT_EQ(textOf(&sheet, "restore-tweaks"), "Applied tweaks (3)");
    EXPECT_FALSE(find<QCheckBox>(&sheet, "restore-tweaks")->isChecked());
    EXPECT_EQ(textOf(&sheet, "tweaks-note"),
              "Applying these changes your desktop's settings at once; no program is relaunched. 2 of them have no "
              "setting on this desktop and are skipped.");
    EXPECT_TRUE(find<QCheckBox>(&sheet, "restore-secrets")->isChecked());
    EXPECT_TRUE(shown(&sheet, "passphrase"));
    EXPECT_FALSE(shown(&sheet, "empty-note"));
    // Secrets chosen: any typed passphrase, a blank too, makes it ready.
    auto* restoreButton = find<QPushButton>(&sheet, "restore");
    EXPECT_FALSE(restoreButton->isEnabled());
    type(&sheet, "passphrase", " ");
    EXPECT_TRUE(restoreButton->isEnabled());
    EXPECT_EQ(sheet.consequences(),
              "Settings are replaced with the ones in the file, including the AI provider but not its endpoint.\n"
              "Every shortcut and gesture is replaced.\n"
              "The note is replaced.\n"
              "Vault entries are merged in, and any AI key is overwritten.\n"
              "There is no undo.");
    find<QCheckBox>(&sheet, "restore-tweaks")->click();
    // Nothing is said to weaken a protection: no tweak here does.
    EXPECT_NE(sheet.consequences().find("Tweaks are applied where this desktop has the setting.\nThe note"),
              std::string::npos)
        << sheet.consequences();
    EXPECT_EQ(sheet.consequences().find("weakens"), std::string::npos);
    shoot(sheet, "import-unlocked");

    // The vault locks while the sheet is open: the secrets drop out.
    coordinator->vault()->lock();
    EXPECT_FALSE(find<QCheckBox>(&sheet, "restore-secrets")->isEnabled());
    EXPECT_TRUE(find<QCheckBox>(&sheet, "restore-secrets")->isChecked());
    EXPECT_TRUE(shown(&sheet, "vault-locked-note"));
    EXPECT_FALSE(shown(&sheet, "passphrase"));
    EXPECT_EQ(sheet.consequences().find("Vault entries"), std::string::npos);
    shoot(sheet, "import-locked");
    reopenVault();
    EXPECT_TRUE(shown(&sheet, "passphrase"));
    EXPECT_EQ(find<QLineEdit>(&sheet, "passphrase")->text(), " ");
}

TEST_F(BackupSheetTest, ImportSheetOfAnEmptyOrSecretsOnlyFile) {
    Archive empty;
    empty.app = "1.4 (212)";
    empty.unreadableBindings = {R"({"id":"x"})"};
    empty.bindings = std::vector<Mapping>{};
    BackupImportSheet blank(empty, "/tmp/empty.json", coordinator);
    EXPECT_TRUE(shown(&blank, "empty-note"));
    EXPECT_TRUE(shown(&blank, "skipped-bindings-note"));
    EXPECT_FALSE(blank.findChild<QWidget*>("on"));
    EXPECT_FALSE(blank.findChild<QWidget*>("restore-bindings"));
    EXPECT_FALSE(find<QPushButton>(&blank, "restore")->isEnabled());

    auto secretsOnly = archive(true);
    secretsOnly.settings.reset();
    secretsOnly.bindings.reset();
    secretsOnly.unreadableBindings.clear();
    secretsOnly.tweaks.reset();
    secretsOnly.notepad.reset();
    coordinator->vault()->lock();
    BackupImportSheet sheet(secretsOnly, "/tmp/keys.json", coordinator);
    EXPECT_FALSE(shown(&sheet, "empty-note"));
    EXPECT_FALSE(find<QCheckBox>(&sheet, "restore-secrets")->isEnabled());
    EXPECT_FALSE(find<QPushButton>(&sheet, "restore")->isEnabled());
}

// Two files chosen one after the other: the sheet that stays is the later one's, whichever reading
// finished first.
TEST_F(BackupSheetTest, TheLaterOfTwoImportsOpensItsSheet) {
    const fs::path older = home.path() / "older.json";
    const fs::path newer = home.path() / "newer.json";
    ASSERT_TRUE(platform::testing::offMainThread([&] { return backup::BackupFile::write(archive(false, "Old desk"), older); })
                    .has_value());
    ASSERT_TRUE(platform::testing::offMainThread([&] { return backup::BackupFile::write(archive(false, "New desk"), newer); })
                    .has_value());
    QWidget window;
    auto* section = new BackupSection(coordinator, &window);
    window.show();
    std::vector<fs::path> opened;
    section->preparingImport = [&](BackupImportSheet& sheet) { opened.push_back(sheet.file()); };
    platform::testing::ManualWork work;
    for (const bool olderReadFirst : {true, false}) {
        SCOPED_TRACE(olderReadFirst ? "the older file read before the newer was chosen" : "both chosen, then read");
        opened.clear();
        section->chooseBackup = [&](QWidget*) { return std::optional(older); };
        section->beginImport();
        if (olderReadFirst) {
            ASSERT_TRUE(work.runNext());  // its answer waits on the main queue
        }
        section->chooseBackup = [&](QWidget*) { return std::optional(newer); };
        section->beginImport();
        work.runAll();
        main.runUntilIdle();
        ASSERT_NE(section->importSheet(), nullptr);
        EXPECT_EQ(section->importSheet()->file(), newer);
        ASSERT_FALSE(opened.empty());
        EXPECT_EQ(opened.back(), newer);
        section->importSheet()->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(BackupSheetTest, ImportThroughTheSectionRestoresAfterTheConfirmation) {
    const fs::path file = home.path() / "backup.json";
    ASSERT_TRUE(platform::testing::offMainThread([&] { return backup::BackupFile::write(archive(true), file); })
                    .has_value());
    const fs::path junk = home.path() / "notes.txt";
    platform::testing::writeFixtureFile(junk, "just some words");
    changeEverything();

    QWidget window;
    auto* section = new BackupSection(coordinator, &window);
    window.resize(420, 60);
    section->resize(420, 60);
    window.show();
    std::optional<fs::path> answer = junk;
    section->chooseBackup = [&](QWidget*) { return answer; };
    section->preparingImport = [this](BackupImportSheet& sheet) { sheet.background = queued(); };
    shoot(window, "section");

    // What the user chose is read off the main thread; each file that is not a backup gets its
    // sentence, and a pipe is refused without waiting for a writer.
    const fs::path pipe = home.path() / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const fs::path large = home.path() / "large.json";
    platform::testing::writeFixtureFile(large, "{");
    fs::resize_file(large, BackupSection::largestBackup + 1);
    const struct {
        fs::path file;
        std::string sentence;
    } unreadable[] = {
        {junk, "That is not a Pellory backup."},
        {pipe, "The file \u201c" + pipe.string() + "\u201d could not be read: it is not a regular file."},
        {large, "The file \u201c" + large.string() + "\u201d could not be read: it is larger than 64 MB."},
        {home.path(), "The file \u201c" + home.path().string() + "\u201d could not be read because it is a folder."},
    };
    for (const auto& c : unreadable) {
        SCOPED_TRACE(c.file);
        answer = c.file;
        section->beginImport();
        EXPECT_EQ(section->alert(), nullptr);  // nothing read on the main thread
        settle();
        ASSERT_NE(section->alert(), nullptr);
        EXPECT_EQ(section->alert()->windowTitle(), "Import");
        EXPECT_EQ(section->alert()->text(), "That file could not be read.");
        EXPECT_EQ(section->alert()->informativeText().toStdString(), c.sentence);
        EXPECT_EQ(section->importSheet(), nullptr);
        section->alert()->accept();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    answer.reset();
    section->beginImport();
    settle();
    EXPECT_EQ(section->importSheet(), nullptr);

    answer = file;
    section->beginImport();
    settle();
    BackupImportSheet* sheet = section->importSheet();
    ASSERT_NE(sheet, nullptr);
    // A wrong passphrase is said before the warning that there is no undo.
    type(sheet, "passphrase", "wrong passphrase");
    find<QPushButton>(sheet, "restore")->click();
    EXPECT_FALSE(find<QPushButton>(sheet, "restore")->isEnabled());
    settle();
    EXPECT_EQ(sheet->confirmation(), nullptr);
    EXPECT_EQ(textOf(sheet, "import-failure-line"), "That passphrase does not open this backup's secrets.");
    EXPECT_TRUE(shown(sheet, "import-failure"));
    EXPECT_EQ(coordinator->notepad()->text(), "something else");
    shoot(*sheet, "import-failure");

    type(sheet, "passphrase", "file passphrase");
    find<QPushButton>(sheet, "restore")->click();
    settle();
    ASSERT_NE(sheet->confirmation(), nullptr);
    EXPECT_EQ(sheet->confirmation()->text(), "Restore from this backup?");
    EXPECT_EQ(sheet->confirmation()->windowTitle(), "Restore") << "short enough for any title bar";
    sheet->confirmation()->reject();
    settle();
    EXPECT_EQ(sheet->confirmation(), nullptr);
    EXPECT_FALSE(sheet->isWorking());

    find<QPushButton>(sheet, "restore")->click();
    settle();
    find<QPushButton>(sheet->confirmation(), "confirm")->click();
    EXPECT_EQ(textOf(sheet, "restore"), "Restoring\u2026");
    settle();
    auto toast = shell.toast.viewForTesting();
    ASSERT_TRUE(toast.has_value());
    EXPECT_EQ(toast->message, "Restored");
    EXPECT_EQ(toast->detail,
              "9 settings, 2 bindings (1 kept unused: this version cannot read it), the note, "
              "1 new and 2 updated vault entries, 2 AI keys");
    EXPECT_EQ(coordinator->notepad()->text(), "Call Zoë\n\n– ☎ 555-0100");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(section->importSheet(), nullptr);
}

// A sheet that goes while its passphrase check or its restore runs: the check's answer lands on
// nothing, and the restore still ends in every store and still shows its toast.
TEST_F(BackupSheetTest, AnImportSheetGoneBeforeItsAnswerIsLeftAlone) {
    struct Case {
        const char* name;
        std::function<void(BackupImportSheet&)> start;
        bool answerOnItsWay;  // the work ran and its answer waits for the main queue
        bool restored;
    };
    const Case cases[] = {
        {"checking the passphrase", [](auto& sheet) { sheet.confirmRestore(); }, false, false},
        {"the check's answer on its way", [](auto& sheet) { sheet.confirmRestore(); }, true, false},
        {"restoring", [](auto& sheet) { sheet.restore(); }, false, true},
    };
    const std::string savedNote = coordinator->notepad()->text();
    const auto saved = archive(true);
    changeEverything();
    shell.toast.show("Before", Toast::Kind::done);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto sheet = std::make_unique<BackupImportSheet>(saved, "/tmp/backup.json", coordinator);
        sheet->background = queued();
        type(sheet.get(), "passphrase", "file passphrase");
        c.start(*sheet);
        ASSERT_FALSE(background.empty());
        if (c.answerOnItsWay) {
            while (!background.empty()) {
                platform::testing::offMainThread(std::move(background.front()));
                background.pop_front();
            }
        }
        sheet.reset();
        settle();
        EXPECT_EQ(coordinator->notepad()->text(), c.restored ? savedNote : "something else");
        const auto toast = shell.toast.viewForTesting();
        ASSERT_TRUE(toast.has_value());
        EXPECT_EQ(toast->message, c.restored ? "Restored" : "Before");
    }
}

TEST(BackupModelTexts, CountsAndNotes) {
    EXPECT_EQ(BackupModel::secretsLabel(0, 0), "Nothing to include");
    EXPECT_EQ(BackupModel::secretsLabel(1, 0), "1 vault entry");
    EXPECT_EQ(BackupModel::secretsLabel(0, 2), "2 AI keys");
    EXPECT_EQ(BackupModel::secretsLabel(2, 1), "2 vault entries and 1 AI key");
    EXPECT_EQ(BackupModel::skippedBindingsNote(3),
              "3 bindings in this file could not be read by this version of Pellory and will be kept unused.");
    // Nothing is relaunched; the tweaks this desktop has no setting for are counted as skipped.
    platform::testing::SimPlatform sim;
    sim.desktopSettings().installKey("org.gnome.mutter", "edge-tiling", "true");
    const std::string atOnce = "Applying these changes your desktop's settings at once; no program is relaunched.";
    EXPECT_EQ(BackupModel::tweaksNote(backup::tweaksNamed({"noEdgeDragTiling"})), atOnce);
    EXPECT_EQ(BackupModel::consequences({false, false, true, false, false}, backup::tweaksNamed({"noEdgeDragTiling"})),
              "Tweaks are applied.\nThere is no undo.");
    EXPECT_EQ(BackupModel::tweaksNote(backup::tweaksNamed({"noQuarantinePrompt", "noEdgeDragTiling"})),
              atOnce + " 1 of them has no setting on this desktop and is skipped.");
    EXPECT_EQ(BackupModel::tweaksNote(backup::tweaksNamed({"chargingChime", "screenshotJPEG", "noTiledMargins"})),
              atOnce + " 3 of them have no setting on this desktop and are skipped.");
    EXPECT_EQ(BackupModel::consequences({false, false, true, false, false}, backup::tweaksNamed({"showPathBar"})),
              "Tweaks are applied where this desktop has the setting.\nThere is no undo.");
}

}  // namespace
}  // namespace pellory::backuptests
