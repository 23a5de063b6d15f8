#pragma once
// What the backup section and its sheets show, decided without a window: their texts, the export's
// secrets title and readiness, and what the import's confirmation says the restore will do.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "backup/Restore.h"

namespace pellory::BackupTexts {

inline constexpr std::string_view sectionTitle = "Backup";
inline constexpr std::string_view sectionSummary = "Settings, bindings, tweaks, the note and the vault, in one file.";
inline constexpr std::string_view exportButton = "Export\u2026";
inline constexpr std::string_view importButton = "Import\u2026";
inline constexpr std::string_view openPrompt = "Open";
inline constexpr std::string_view openMessage = "Choose a Pellory backup.";
// A short title, so the window's title bar never cuts it; the sentence is the dialog's own text.
inline constexpr std::string_view unreadableFileTitle = "Import";
inline constexpr std::string_view unreadableFile = "That file could not be read.";

inline constexpr std::string_view include = "Include";
inline constexpr std::string_view settings = "Settings";
inline constexpr std::string_view notepad = "Notepad";
inline constexpr std::string_view vaultAndKeys = "Vault and Keys";
inline constexpr std::string_view vaultLockedForExport =
    "Open the vault first \u2014 its entries cannot be read while it is locked.";
inline constexpr std::string_view nothingToInclude = "There is nothing in the vault and no AI key stored.";
inline constexpr std::string_view checkingKeychain = "Checking the keyring for AI keys\u2026";
inline constexpr std::string_view passphraseField = "Passphrase for this file";
inline constexpr std::string_view repeatField = "Repeat it";
inline constexpr std::string_view sealingNote =
    "Secrets in a backup are always encrypted, even when the vault itself has no passphrase \u2014 a file travels, "
    "and a computer does not. This passphrase is only for the file, and nothing records it.";
inline constexpr std::string_view exportFooter = "Bindings and tweaks are plain JSON you can read.";
inline constexpr std::string_view cancel = "Cancel";
inline constexpr std::string_view saving = "Saving\u2026";
inline constexpr std::string_view savePrompt = "Export";
inline constexpr std::string_view saveMessage = "Where to save the backup.";
// Why an export with the secrets stopped before its file: the keyring's own sentence follows.
inline constexpr std::string_view exportKeysUnreadable =
    "The AI keys in the keyring could not be read, so nothing was saved.";
inline constexpr std::string_view exportVaultLocked = "The vault locked while this was open. Unlock it and try again.";
inline constexpr std::string_view backupSaved = "Backup saved";

inline constexpr std::string_view thisBackup = "This Backup";
inline constexpr std::string_view written = "Written";
inline constexpr std::string_view by = "By";
inline constexpr std::string_view on = "On";
inline constexpr std::string_view restoreSection = "Restore";
inline constexpr std::string_view bindingsNote = "Replaces every shortcut and gesture you have now.";
inline constexpr std::string_view notepadNote = "Replaces the note you have now.";
inline constexpr std::string_view emptyBackup = "This backup is empty.";
inline constexpr std::string_view secretsSwitch = "Vault entries and keys";
inline constexpr std::string_view vaultLockedForImport =
    "Open the vault first \u2014 restoring into it needs it unlocked.";
inline constexpr std::string_view mergeNote =
    "Entries are merged by identity: one that is in both wins from the backup, and anything only on this computer "
    "is kept.";
inline constexpr std::string_view restoreButton = "Restore";
inline constexpr std::string_view restoring = "Restoring\u2026";
inline constexpr std::string_view confirmTitle = "Restore from this backup?";
inline constexpr std::string_view confirmWindowTitle = "Restore";
inline constexpr std::string_view restored = "Restored";

}  // namespace pellory::BackupTexts

namespace pellory::BackupModel {

// "Bindings (3)", "Applied tweaks (0)".
std::string bindingsTitle(std::int64_t count);
std::string tweaksTitle(std::int64_t count);
// "2 vault entries and 1 AI key", "Nothing to include".
std::string secretsLabel(std::size_t entries, std::size_t keys);
// At least 8 user-perceived characters (the caller counts them) and a repetition equal to it.
bool passphraseAccepted(std::size_t characters, std::string_view passphrase, std::string_view confirmation);

// The import sheet's note for bindings this build cannot read; they are kept, unused.
std::string skippedBindingsNote(std::int64_t skipped);
// The note under the tweaks switch: that they apply at once, and how many this desktop skips.
std::string tweaksNote(const std::vector<Tweak>& tweaks);
// The confirmation's message: one line per part of `plan`, then "There is no undo.".
std::string consequences(const backup::BackupPlan& plan, const std::vector<Tweak>& tweaks);

}  // namespace pellory::BackupModel
