// Restoring into a running coordinator over the sims: what an export took comes back whole, and a
// restore that fails half-way leaves every store as it was.
#include <gtest/gtest.h>

#include "ActionKit/WindowSnapper.h"
#include "Pellory/app/InputEngines.h"
#include "Pellory/backup/BackupRestore.h"
#include "Pellory/backup/tests/BackupFixture.h"
#include "Pellory/selection/SelectionController.h"
#include "backup/ArchiveBuilder.h"
#include "PlatformKit/testing/ManualWork.h"
#include "backup/Gather.h"

namespace pellory::backuptests {
namespace {

using backup::Archive;
using backup::BackupPlan;
using backup::RestoreError;

class BackupRestoreTest : public BackupFixture {
protected:
    // What the export sheet gathers, built with a cheap key derivation.
    Archive exported(const std::string& passphrase = "file passphrase") {
        const auto bindings = backup::Gather::bindings(*coordinator->store());
        backup::ArchiveBuilder::Parts parts;
        parts.date = march1st();
        parts.app = "1.4 (212)";
        parts.machine = "desk";
        parts.settings = backup::SettingsSnapshot::capture(*defaults);
        parts.bindings = bindings.readable;
        parts.unreadableBindings = bindings.unreadable;
        parts.tweaks = appliedTweaks;
        parts.notepad = coordinator->notepad()->text();
        parts.secrets = Archive::Secrets{coordinator->vault()->items(), backup::Gather::storedAPIKeys()};
        parts.passphrase = passphrase;
        auto built = backup::ArchiveBuilder::build(parts, 1000);
        EXPECT_TRUE(built.has_value());
        // Through the file's bytes, as an import reads it.
        auto read = backup::ArchiveFile::decode(backup::ArchiveFile::encode(*built));
        EXPECT_TRUE(read.has_value());
        return *read;
    }

    std::expected<std::string, RestoreError> restore(const Archive& archive, BackupPlan plan,
                                                     const std::string& passphrase = "file passphrase") {
        std::optional<std::expected<std::string, RestoreError>> result;
        BackupRestore::apply(
            archive, plan, passphrase, coordinator, [&](auto done) { result = std::move(done); }, queued());
        settle();
        EXPECT_TRUE(result.has_value()) << "the restore never finished";
        return result.value_or(std::unexpected(RestoreError::vaultLocked()));
    }

    static constexpr BackupPlan everything{true, true, true, true, true};
};

// A tweak the settings store does not keep is not counted as restored.
TEST_F(BackupRestoreTest, ATweakTheStoreRefusesIsNotCountedAsRestored) {
    const Archive archive = exported();
    changeEverything();
    sim.desktopSettings().refuseNextWrite("org.gnome.shell.extensions.dash-to-dock", "show-delay");
    auto summary = restore(archive, {false, false, true, false, false});
    ASSERT_TRUE(summary.has_value()) << summary.error().description();
    EXPECT_EQ(*summary, "1 tweak");
    EXPECT_FALSE(Tweaks::isOn(*Tweaks::tweak("instantDock")));
}

// On Xfce a restore writes Xfce's own key for a tweak, counts it once Xfce kept it, and skips one
// Xfce has no setting for.
TEST_F(BackupRestoreTest, OnXfceARestoreWritesXfcesOwnKeysAndSkipsWhatXfceLacks) {
    const Archive archive = exported();
    changeEverything();
    sim.setRunningDesktop({platform::DesktopKind::xfce, "Xfce", false});
    platform::Answers reads(Tweaks::queue());
    Tweaks::read(reads);
    settle();
    auto summary = restore(archive, {false, false, true, false, false});
    ASSERT_TRUE(summary.has_value()) << summary.error().description();
    EXPECT_EQ(*summary, "1 tweak");
    const platform::DesktopConfigKey thunar{platform::DesktopConfigStore::xfconf, "thunar", "", "/last-show-hidden"};
    EXPECT_EQ(sim.desktopConfig().held(thunar), "true");
    EXPECT_TRUE(Tweaks::isOn(*Tweaks::tweak("showHiddenFiles")));
    diagnostics.flush();
    EXPECT_NE(diagnostics.contents().find("instantDock is unavailable here: Pellory has no switch for this on Xfce."),
              std::string::npos);
}

TEST_F(BackupRestoreTest, ExportThenImportBringsEveryPartBack) {
    const Archive archive = exported();
    Stores before = stores();
    const SelectionMode mode = coordinator->settings()->selectionMode();
    changeEverything();
    // The endpoint stays out of both directions, and a local-only vault entry is kept.
    const auto& items = coordinator->vault()->items();
    auto found = std::find_if(items.begin(), items.end(),
                              [](const VaultItem& item) { return item.id == vaultEntry(7, VaultKind::wallet).id; });
    ASSERT_NE(found, items.end());
    const VaultItem localOnly = *found;

    auto summary = restore(archive, everything);
    ASSERT_TRUE(summary.has_value()) << summary.error().description();
    EXPECT_EQ(*summary,
              "9 settings, 2 bindings (1 kept unused: this version cannot read it), the note, "
              "1 new and 2 updated vault entries, 2 AI keys, 2 tweaks");
    Stores after = stores();
    before.settings.erase("aiBaseURL");
    EXPECT_EQ(after.settings.at("aiBaseURL"), platform::PropertyValue("http://localhost:8080"));
    after.settings.erase("aiBaseURL");
    EXPECT_EQ(after.settings, before.settings);
    EXPECT_EQ(after.bindings, before.bindings);
    ASSERT_EQ(after.unreadable.size(), 1u);
    EXPECT_EQ(Json::parse(after.unreadable[0]), unknownBinding);
    EXPECT_EQ(after.note, before.note);
    EXPECT_EQ(after.noteFile, before.note);
    auto expectedVault = before.vault;
    expectedVault.push_back(localOnly);
    auto byId = [](const VaultItem& a, const VaultItem& b) { return a.id < b.id; };
    std::sort(expectedVault.begin(), expectedVault.end(), byId);
    std::sort(after.vault.begin(), after.vault.end(), byId);
    EXPECT_EQ(after.vault, expectedVault);
    EXPECT_EQ(after.keys, before.keys);
    EXPECT_EQ(after.tweaksOn, before.tweaksOn);
    // The settings store read what was written; the bindings file holds the kept entry too.
    EXPECT_EQ(coordinator->settings()->translateInto(), "Deutsch");
    EXPECT_TRUE(coordinator->settings()->copyOnSelect());
    EXPECT_EQ(coordinator->settings()->selectionMode(), mode);
    auto file = Json::parse(platform::files::readFile(mappingsFile, platform::files::largestOwnFile).value());
    EXPECT_EQ(file["mappings"].size(), 3u);
    EXPECT_NE(notes().find("[backup] restore kept 1 unreadable bindings unused"), std::string::npos);
}

TEST_F(BackupRestoreTest, AFailureHalfWayChangesNothing) {
    const Archive archive = exported();
    changeEverything();
    const Stores before = stores();
    // The xAI key was deleted above: storing it again needs an add, which the keychain refuses,
    // after the settings, bindings, note and vault were already swapped in.
    sim.keychain().setFailure(platform::SimKeychain::Operation::add, platform::KeychainStatus::interactionNotAllowed);
    auto result = restore(archive, everything);
    sim.keychain().setFailure(platform::SimKeychain::Operation::add, std::nullopt);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().description(), "The keyring would not store an AI key. Nothing has been changed.");
    EXPECT_EQ(stores(), before);
    EXPECT_EQ(coordinator->settings()->translateInto(), "Français");
    EXPECT_EQ(coordinator->settings()->selectionMode(), SelectionMode::automatic);
}

// A key that is there but cannot be read (a locked keyring) is not an absent one: a way back
// that took it for absent would delete it.
TEST_F(BackupRestoreTest, AnAIKeyThatCannotBeReadChangesNothing) {
    const Archive archive = exported();
    changeEverything();
    const Stores before = stores();
    sim.keychain().setFailure(platform::SimKeychain::Operation::copy, platform::KeychainStatus::interactionNotAllowed);
    // Were the restore to go on, the refused add of the deleted xAI key would roll it back.
    sim.keychain().setFailure(platform::SimKeychain::Operation::add, platform::KeychainStatus::interactionNotAllowed);
    auto result = restore(archive, everything);
    sim.keychain().setFailure(platform::SimKeychain::Operation::copy, std::nullopt);
    sim.keychain().setFailure(platform::SimKeychain::Operation::add, std::nullopt);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().description(),
              "Some AI keys stored now could not be read, so restoring over them could not be undone. The keyring "
              "is locked and could not be unlocked. Unlock the keyring and try again \u2014 nothing has been "
              "changed.");
    EXPECT_EQ(stores(), before);
    EXPECT_EQ(Keychain::get("anthropic-api-key"), "changed");

    // Staged by hand without the keys read beforehand, the swap reads them itself and refuses the same way.
    auto secrets = backup::ArchiveBuilder::secrets(archive, "file passphrase");
    ASSERT_TRUE(secrets.has_value());
    auto staged = backup::stage(archive, everything, *secrets);
    ASSERT_TRUE(staged.has_value());
    sim.keychain().failNext(platform::SimKeychain::Operation::copy, platform::KeychainStatus::interactionNotAllowed);
    std::optional<std::expected<std::vector<std::string>, RestoreError>> swapped;
    backup::swap(
        *staged,
        {*defaults, *coordinator->store(), *coordinator->notepad(), *coordinator->vault(), coordinator->diagnostics()},
        coordinator, [&](auto answer) { swapped = std::move(answer); });
    settle();
    ASSERT_TRUE(swapped.has_value());
    ASSERT_FALSE(swapped->has_value());
    EXPECT_EQ(swapped->error().kind, RestoreError::Kind::keyRead);
    EXPECT_EQ(stores(), before);
}

// A key saved a moment before the restore, still on the keyring's queue: the restore reads what it
// writes over behind that save, so when the restore fails its way back keeps the key.
TEST_F(BackupRestoreTest, AKeySavedJustBeforeAFailedRestoreIsStillThereAfterTheRollBack) {
    ASSERT_TRUE(Keychain::delete_("api-key-xAI"));
    backup::ArchiveBuilder::Parts parts;
    parts.date = march1st();
    parts.app = "1.4 (212)";
    parts.machine = "desk";
    parts.secrets = Archive::Secrets{{}, {{"anthropic-api-key", "sk-ant-old"}, {"api-key-xAI", "xai-old"}}};
    parts.passphrase = "file passphrase";
    auto built = backup::ArchiveBuilder::build(parts, 1000);
    ASSERT_TRUE(built.has_value());
    auto archive = backup::ArchiveFile::decode(backup::ArchiveFile::encode(*built));
    ASSERT_TRUE(archive.has_value());

    platform::testing::ManualWork work;
    Keychain::queue()->write([] { ASSERT_TRUE(Keychain::set("xai-just-saved", "api-key-xAI")); });
    std::optional<std::expected<std::string, RestoreError>> result;
    BackupRestore::apply(*archive, BackupPlan{false, false, false, false, true}, "file passphrase", coordinator,
                         [&](auto done) { result = std::move(done); });
    // The secrets open first; then the save lands, and the anthropic key's write is refused.
    ASSERT_TRUE(work.runNext("com.veskor.pellory.backup"));
    main.runUntilIdle();
    ASSERT_TRUE(work.runNext("com.veskor.pellory.keychain"));
    sim.keychain().failNext(platform::SimKeychain::Operation::update, platform::KeychainStatus::interactionNotAllowed);
    for (int round = 0; round < 10 && (work.runAll() > 0 || main.runUntilIdle() > 0); ++round) {
    }
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(result->has_value());
    EXPECT_EQ(result->error().kind, RestoreError::Kind::keyWrite);
    EXPECT_EQ(Keychain::get("api-key-xAI"), "xai-just-saved");
    EXPECT_EQ(Keychain::get("anthropic-api-key"), "sk-ant-secret");
}

TEST_F(BackupRestoreTest, ABindingsFileThatCannotBeWrittenChangesNothing) {
    const Archive archive = exported();
    changeEverything();
    const Stores before = stores();
    // A folder where the document goes cannot be renamed over.
    ASSERT_TRUE(fs::remove(mappingsFile));
    fs::create_directories(mappingsFile / "blocked");
    auto result = restore(archive, everything);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().description(), "The bindings could not be written to disk. Nothing has been changed.");
    Stores after = stores();
    EXPECT_EQ(after, before);
}

// The settings and the note reach the disk on the file writer: a file it cannot replace still
// fails the restore with its sentence and takes every earlier step back.
TEST_F(BackupRestoreTest, ASettingsOrNoteFileThatCannotBeWrittenFailsTheRestore) {
    const fs::path preferences =
        fs::path(std::getenv("XDG_CONFIG_HOME")) / "pellory" / "preferences" / (std::string(defaultsDomain) + ".plist");
    const struct {
        const char* name;
        fs::path file;
        std::string sentence;
    } cases[] = {
        {"note", coordinator->notepad()->fileURL(), "The note could not be written to disk. Nothing has been changed."},
        {"settings", preferences, "The settings could not be written to disk. "},
    };
    const Archive archive = exported();
    changeEverything();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::files::flushWrites();
        const auto bindingsBefore = coordinator->store()->mappings();
        const auto noteBefore = coordinator->notepad()->text();
        ASSERT_TRUE(fs::remove(c.file));
        fs::create_directories(c.file / "blocked");
        auto result = restore(archive, everything);
        ASSERT_FALSE(result.has_value());
        EXPECT_TRUE(result.error().description().starts_with(c.sentence)) << result.error().description();
        EXPECT_EQ(coordinator->store()->mappings(), bindingsBefore);
        EXPECT_EQ(coordinator->notepad()->text(), noteBefore);
        EXPECT_EQ(defaults->string("translateInto"), "Français");
        fs::remove_all(c.file);
    }
}

TEST_F(BackupRestoreTest, NothingChangesBeforeTheSecretsOpen) {
    const Archive archive = exported();
    changeEverything();
    const Stores before = stores();

    auto wrong = restore(archive, everything, "not the passphrase");
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error().description(), "That passphrase does not open this backup's secrets.");
    EXPECT_EQ(stores(), before);

    coordinator->vault()->lock();
    auto locked = restore(archive, everything);
    ASSERT_FALSE(locked.has_value());
    EXPECT_EQ(locked.error().description(),
              "The vault locked while this was open. Unlock it and try again \u2014 nothing has been changed.");

    auto none = restore(archive, BackupPlan{});
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().description(), "Nothing was chosen to restore.");
    reopenVault();
    EXPECT_EQ(stores(), before);
}

TEST_F(BackupRestoreTest, SecretsAloneFromAFileWithoutThemRestoreNothing) {
    auto archive = exported();
    archive.secrets.reset();
    coordinator->vault()->lock();
    auto result = restore(archive, BackupPlan{false, false, false, false, true}, "");
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, "Nothing to restore.");
}

TEST_F(BackupRestoreTest, SnappingAndTheSelectionBarFollowTheRestoredSettings) {
    grantPermission();
    coordinator->inputEngines()->setEnabled(true);
    ASSERT_TRUE(defaults->set("windowSnappingEnabled", true).has_value());
    ASSERT_TRUE(defaults->set("selectionMode", "automatic").has_value());
    const Archive withSnapping = exported();
    ASSERT_TRUE(defaults->set("windowSnappingEnabled", false).has_value());
    ASSERT_TRUE(defaults->set("selectionMode", "off").has_value());
    const Archive without = exported();

    ASSERT_TRUE(restore(withSnapping, BackupPlan{true, false, false, false, false}).has_value());
    EXPECT_TRUE(coordinator->settings()->isWindowSnappingEnabled());
    EXPECT_TRUE(coordinator->inputEngines()->snapper()->isRunning());
    EXPECT_TRUE(coordinator->selection()->watcher().isRunning());

    ASSERT_TRUE(restore(without, BackupPlan{true, false, false, false, false}).has_value());
    EXPECT_FALSE(coordinator->settings()->isWindowSnappingEnabled());
    EXPECT_FALSE(coordinator->inputEngines()->snapper()->isRunning());
    EXPECT_FALSE(coordinator->selection()->watcher().isRunning());
    // Snapping is started through the engines, never by writing its setting.
    EXPECT_EQ(defaults->boolean("windowSnappingEnabled"), false);
}

}  // namespace
}  // namespace pellory::backuptests
