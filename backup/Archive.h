#pragma once
// The backup file: one pretty-printed JSON object with sorted keys, its binary parts (the
// settings blob, the sealed secrets) as base64. Archive is its record in memory; ArchiveFile turns
// one into the file's bytes and back. Everything here is a plain value, safe on any thread.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CoreKit/bindings/Mapping.h"
#include "PlatformKit/dispatch/Clock.h"
#include "VaultKit/VaultCrypto.h"
#include "VaultKit/VaultItem.h"

namespace pellory::backup {

using Bytes = std::vector<std::uint8_t>;

struct ArchiveError {
    enum class Kind { fromANewerVersion, notAnArchive, damaged, wrongPassphrase, nothingSelected };
    Kind kind = Kind::damaged;
    std::int64_t version = 0;  // the file's, for fromANewerVersion only

    std::string description() const;

    static ArchiveError newer(std::int64_t version) { return {Kind::fromANewerVersion, version}; }
    static ArchiveError notAnArchive() { return {Kind::notAnArchive}; }
    static ArchiveError damaged() { return {Kind::damaged}; }
    static ArchiveError wrongPassphrase() { return {Kind::wrongPassphrase}; }
    static ArchiveError nothingSelected() { return {Kind::nothingSelected}; }

    friend bool operator==(const ArchiveError& a, const ArchiveError& b) {
        return a.kind == b.kind && (a.kind != Kind::fromANewerVersion || a.version == b.version);
    }
};

struct Archive {
    static constexpr std::string_view magic = "pellory-backup";
    static constexpr std::int64_t currentVersion = 1;
    static constexpr std::string_view fileExtension = "json";

    // The plaintext sealed into `secrets`.
    struct Secrets {
        std::vector<VaultItem> vault;
        // The AI providers' keychain accounts and their keys.
        std::map<std::string, std::string> apiKeys;

        bool isEmpty() const { return vault.empty() && apiKeys.empty(); }
        friend bool operator==(const Secrets&, const Secrets&) = default;
    };

    // What a file holds, as the import sheet shows it.
    struct Contents {
        bool settings = false;
        std::int64_t bindings = 0;  // readable ones only
        std::int64_t tweaks = 0;
        bool notepad = false;  // present and not empty
        bool secrets = false;

        bool isEmpty() const { return !settings && bindings == 0 && tweaks == 0 && !notepad && !secrets; }
        friend bool operator==(const Contents&, const Contents&) = default;
    };

    std::string format = std::string(magic);
    std::int64_t version = currentVersion;
    platform::WallTime createdAt;
    std::string app;
    std::string machine;
    std::optional<Bytes> settings;  // a binary property list
    std::optional<std::vector<Mapping>> bindings;
    std::optional<std::vector<std::string>> tweaks;
    std::optional<std::string> notepad;
    std::optional<VaultCrypto::Envelope> secrets;
    // Elements of the bindings list this build cannot read, as compact JSON in the file's order.
    // They travel on unchanged (after the readable ones), so a file from a later build loses
    // nothing by passing through this one; their count is skippedBindings().
    std::vector<std::string> unreadableBindings;

    std::int64_t skippedBindings() const { return static_cast<std::int64_t>(unreadableBindings.size()); }
    Contents contents() const;

    friend bool operator==(const Archive& a, const Archive& b);
};

namespace ArchiveFile {

// The file's bytes; every present part is written, every absent one left out.
std::string encode(const Archive& archive);
// Fails only with notAnArchive, fromANewerVersion or damaged.
std::expected<Archive, ArchiveError> decode(std::string_view bytes);
// "Pellory-<yyyy-MM-dd in the local time zone>[-<machine>].json"; the machine name keeps only
// letters, numbers and "-" (spaces become "-").
std::string suggestedName(platform::WallTime date, std::string_view machine);

}  // namespace ArchiveFile

// Standard alphabet, padded; decoding refuses anything else.
std::string base64(const Bytes& bytes);
std::optional<Bytes> fromBase64(std::string_view text);

// The sealed plaintext's compact JSON form ({"vault": [...], "apiKeys": {...}}) and its strict
// reader, which needs both keys.
std::string encodeSecrets(const Archive::Secrets& secrets);
std::optional<Archive::Secrets> decodeSecrets(std::string_view json);

}  // namespace pellory::backup
