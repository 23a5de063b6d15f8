#pragma once
// Restoring a decoded backup into the running program's stores, all or nothing. stage() works out
// every store's new contents without touching one (the settings blob read, the tweaks looked up,
// the vault entries and keys taken from secrets opened beforehand); swap() then hands each store
// its staged contents in a fixed order (settings, bindings, the note, vault entries, AI keys) and,
// when one refuses, gives every store already swapped its former contents back, so a failure
// half-way leaves the program as it was. Tweaks change the desktop's settings and cannot be taken
// back: the caller applies them only after the swap succeeded. Main thread only; the keyring's
// calls run off it.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "CoreKit/foundation/JSONValue.h"
#include "PlatformKit/defaults/Defaults.h"
#include "TweakKit/Tweak.h"
#include "backup/ArchiveBuilder.h"

namespace pellory {
class DiagnosticLog;
class MappingStore;
class Notepad;
class Vault;
}  // namespace pellory

namespace pellory::backup {

struct RestoreError {
    enum class Kind {
        archive,        // nothingSelected, wrongPassphrase or damaged
        vaultLocked,    // the vault is locked although secrets are to be merged into it
        settingsWrite,  // the preferences file refused a write
        bindingsWrite,
        noteWrite,
        vaultWrite,  // the vault's merge failed; `detail` is its sentence
        keyWrite,    // the keychain refused `accounts`
        keyRead,     // the keys stored under `accounts` could not be read; `detail` says why
    };
    Kind kind = Kind::archive;
    ArchiveError archive;
    std::string detail;
    std::vector<std::string> accounts;
    // Summary items of swapped parts whose former contents could not be put back.
    std::vector<std::string> notTakenBack;

    std::string description() const;

    static RestoreError of(ArchiveError error) { return {Kind::archive, error, {}, {}, {}}; }
    static RestoreError vaultLocked() { return {Kind::vaultLocked, {}, {}, {}, {}}; }
};

// The keys stored now under the accounts a restore writes: nothing for an account without one.
using FormerKeys = std::map<std::string, std::optional<std::string>, std::less<>>;

// Reads the keys stored now under the accounts whose non-empty keys `secrets` carry, so that a
// restore stopped half-way can put each back. A key that is there but cannot be read (a locked
// keyring) refuses the restore: taken for absent, it would be deleted on the way back. Blocks on
// the keyring: off the main thread.
std::expected<FormerKeys, RestoreError> readFormerKeys(const Archive::Secrets& secrets);

// The items of the one-line summary, one per restored part.
namespace RestoreSummary {
std::string settings(std::size_t written);
// Bindings this build cannot read are kept as they are, unused; `kept` counts them.
std::string bindings(std::size_t readable, std::size_t kept);
std::string note();
std::string vault(int added, int replaced);
// Empty for no key: nothing was stored.
std::string keys(std::size_t stored);
std::string tweaks(std::size_t applied);
// The items joined by ", ", or "Nothing to restore." without any.
std::string join(const std::vector<std::string>& items);
}  // namespace RestoreSummary

// The catalogue's tweaks named by the file, in catalogue order; names the catalogue lacks are left.
std::vector<Tweak> tweaksNamed(const std::vector<std::string>& ids);

// What the restore will do, worked out before anything changes.
struct RestoreStage {
    // The backed-up settings the file sets; every other backed-up setting but the excluded ones
    // goes back to its default.
    std::optional<platform::PropertyDictionary> settings;
    std::optional<std::vector<Mapping>> bindings;
    std::vector<JSONValue> unreadableBindings;
    std::optional<std::string> note;
    std::vector<VaultItem> vaultEntries;
    // Account → key; empty keys already left out.
    std::vector<std::pair<std::string, std::string>> keys;
    // What the keychain held under those accounts before, read beforehand; an account missing
    // here is read by swap() before it changes anything.
    FormerKeys formerKeys;
    std::optional<std::vector<Tweak>> tweaks;

    bool touchesVault() const { return !vaultEntries.empty(); }
};

// The stores a restore reaches.
struct RestoreTargets {
    platform::Defaults& defaults;
    MappingStore& store;
    Notepad& notepad;
    Vault& vault;
    DiagnosticLog& diagnostics;
};

// The backed-up keys a restore writes or removes: all but the excluded ones.
const std::vector<std::string>& restorableKeys();

// `secrets` are the file's opened secrets when the plan restores them (absent otherwise), and
// `formerKeys` what readFormerKeys() found for them. Fails with nothingSelected for an empty plan
// and damaged for a settings blob that cannot be read.
std::expected<RestoreStage, RestoreError> stage(const Archive& archive, const BackupPlan& plan,
                                                const std::optional<Archive::Secrets>& secrets,
                                                FormerKeys formerKeys = {});

// Swaps the staged contents in; answers on the main queue with the summary items of the parts
// restored (tweaks aside). On failure every store swapped so far has its former contents back; what
// could not be put back is named in the error. A key stored now that cannot be read refuses the
// restore before any store is touched. The vault's writes go through its own queue and the keys'
// through Keychain::queue(), off the main thread; the targets are reached only while `owner` lives,
// and nothing answers once it is gone.
void swap(const RestoreStage& stage, RestoreTargets targets, std::weak_ptr<const void> owner,
          std::function<void(std::expected<std::vector<std::string>, RestoreError>)> done);

// The parts of a restore as the confirmation describes them.
namespace RestorePreview {
// How many of these tweaks this desktop has no setting for (they are skipped).
std::size_t unavailable(const std::vector<Tweak>& tweaks);
// "the file manager and the Dock", "a, b and c".
std::string listed(const std::vector<std::string>& names);
}  // namespace RestorePreview

}  // namespace pellory::backup
