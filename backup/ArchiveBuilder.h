#pragma once
// Building an archive from what the caller gathered (sealing the secrets under the file's own
// passphrase) and opening those secrets again; the settings as one binary property list. Every
// function is synchronous and keeps no state. build and secrets derive a key, so callers run
// them off the main thread; capture and apply touch the preferences store, on the main thread.
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "PlatformKit/defaults/Defaults.h"
#include "backup/Archive.h"

namespace pellory::backup {

// The five parts of a backup that a sheet chooses.
struct BackupPlan {
    bool settings = false;
    bool bindings = false;
    bool tweaks = false;
    bool notepad = false;
    bool secrets = false;

    bool isEmpty() const { return !settings && !bindings && !tweaks && !notepad && !secrets; }
    // What a file offers: the parts it holds (bindings and tweaks only when there is one).
    static BackupPlan offered(const Archive::Contents& contents);
    friend bool operator==(const BackupPlan&, const BackupPlan&) = default;
};

// The archive's own errors, or the vault's sealing failure unchanged.
struct BuildError {
    std::variant<ArchiveError, VaultCrypto::Failure> cause;
    std::string description() const;
    friend bool operator==(const BuildError&, const BuildError&) = default;
};

namespace ArchiveBuilder {

struct Parts {
    platform::WallTime date;
    std::string app;
    std::string machine;
    // Each part is given only when the plan includes it.
    std::optional<Bytes> settings;
    std::optional<std::vector<Mapping>> bindings;
    // Bindings this build cannot read, kept as compact JSON; they go into the file unchanged.
    std::vector<std::string> unreadableBindings;
    std::optional<std::vector<std::string>> tweaks;
    std::optional<std::string> notepad;
    std::optional<Archive::Secrets> secrets;
    // Absent when the user typed none.
    std::optional<std::string> passphrase;
};

// The export's iteration count for the key that seals the secrets.
inline constexpr std::int64_t exportRounds = VaultCrypto::iterations;

// Seals non-empty secrets (an absent or empty passphrase is wrongPassphrase; it is used as
// typed, never trimmed), drops an empty note, and refuses an archive with nothing in it.
std::expected<Archive, BuildError> build(Parts parts, std::int64_t rounds);
// Opens the sealed secrets; an archive without them gives empty secrets. Fails only with
// wrongPassphrase or damaged.
std::expected<Archive::Secrets, ArchiveError> secrets(const Archive& archive, std::string_view passphrase);
// Whether the passphrase passes the envelope's check (the payload is not opened); true when the
// archive has no sealed secrets.
bool opens(const Archive& archive, std::string_view passphrase);

}  // namespace ArchiveBuilder

namespace SettingsSnapshot {

// The settings that never travel in a backup, either way: the AI endpoint.
const std::set<std::string, std::less<>>& excluded();
// The backed-up settings that have a value, as a binary property list; absent when none has
// one or the list cannot be written.
std::optional<Bytes> capture(const platform::Defaults& defaults);
// Writes the blob's backed-up settings (never an excluded one or a key this build does not back
// up) with their kinds as stored, and gives the keys written, sorted. A blob that is not a
// property list with a dictionary at its root is damaged and writes nothing.
std::expected<std::vector<std::string>, ArchiveError> apply(const Bytes& blob, platform::Defaults& defaults);
// The keys a blob holds, sorted; empty when it is no such blob.
std::vector<std::string> keys(const Bytes& blob);

}  // namespace SettingsSnapshot

}  // namespace pellory::backup
