#include "backup/ArchiveBuilder.h"

#include <algorithm>

#include "CoreKit/settings/AppSettings.h"

namespace pellory::backup {

namespace {

std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Secrets in plain text are wiped as soon as they are sealed or read.
void wipe(std::string& text) {
    volatile char* bytes = text.data();
    for (std::size_t i = 0; i < text.size(); ++i) bytes[i] = 0;
    text.clear();
}

void wipe(Bytes& bytes) {
    volatile std::uint8_t* data = bytes.data();
    for (std::size_t i = 0; i < bytes.size(); ++i) data[i] = 0;
    bytes.clear();
}

bool travels(std::string_view key) {
    const auto& keys = AppSettings::backedUpKeys();
    return !SettingsSnapshot::excluded().contains(key) && std::find(keys.begin(), keys.end(), key) != keys.end();
}

}  // namespace

BackupPlan BackupPlan::offered(const Archive::Contents& contents) {
    return {contents.settings, contents.bindings >= 1, contents.tweaks >= 1, contents.notepad, contents.secrets};
}

std::string BuildError::description() const {
    return std::visit([](const auto& error) { return std::string(error.description()); }, cause);
}

namespace ArchiveBuilder {

std::expected<Archive, BuildError> build(Parts parts, std::int64_t rounds) {
    Archive archive;
    if (parts.secrets && !parts.secrets->isEmpty()) {
        if (!parts.passphrase || parts.passphrase->empty())
            return std::unexpected(BuildError{ArchiveError::wrongPassphrase()});
        std::string plaintext = encodeSecrets(*parts.secrets);
        auto envelope = VaultCrypto::sealed(bytesOf(plaintext), *parts.passphrase, rounds);
        wipe(plaintext);
        if (!envelope) return std::unexpected(BuildError{envelope.error()});
        archive.secrets = std::move(*envelope);
    }
    archive.createdAt = parts.date;
    archive.app = std::move(parts.app);
    archive.machine = std::move(parts.machine);
    archive.settings = std::move(parts.settings);
    archive.bindings = std::move(parts.bindings);
    if (archive.bindings) archive.unreadableBindings = std::move(parts.unreadableBindings);
    archive.tweaks = std::move(parts.tweaks);
    if (parts.notepad && !parts.notepad->empty()) archive.notepad = std::move(parts.notepad);
    if (archive.contents().isEmpty()) return std::unexpected(BuildError{ArchiveError::nothingSelected()});
    return archive;
}

std::expected<Archive::Secrets, ArchiveError> secrets(const Archive& archive, std::string_view passphrase) {
    if (!archive.secrets) return Archive::Secrets{};
    auto key = VaultCrypto::unlock(*archive.secrets, passphrase);
    if (!key) {
        if (key.error() == VaultCrypto::wrongPassphrase) return std::unexpected(ArchiveError::wrongPassphrase());
        return std::unexpected(ArchiveError::damaged());
    }
    auto plaintext = VaultCrypto::open(archive.secrets->payload, *key);
    if (!plaintext) return std::unexpected(ArchiveError::damaged());
    auto opened = decodeSecrets({reinterpret_cast<const char*>(plaintext->data()), plaintext->size()});
    wipe(*plaintext);
    if (!opened) return std::unexpected(ArchiveError::damaged());
    return std::move(*opened);
}

bool opens(const Archive& archive, std::string_view passphrase) {
    return !archive.secrets || VaultCrypto::unlock(*archive.secrets, passphrase).has_value();
}

}  // namespace ArchiveBuilder

namespace SettingsSnapshot {

const std::set<std::string, std::less<>>& excluded() {
    static const std::set<std::string, std::less<>> keys{"aiBaseURL"};
    return keys;
}

std::optional<Bytes> capture(const platform::Defaults& defaults) {
    platform::PropertyDictionary values;
    for (const std::string& key : AppSettings::backedUpKeys()) {
        if (excluded().contains(key)) continue;
        if (auto value = defaults.object(key)) values.emplace(key, std::move(*value));
    }
    if (values.empty()) return std::nullopt;
    auto blob = platform::encodeBinaryPropertyList(values);
    if (!blob) return std::nullopt;
    return std::move(*blob);
}

std::expected<std::vector<std::string>, ArchiveError> apply(const Bytes& blob, platform::Defaults& defaults) {
    auto values = platform::decodePropertyList(blob);
    if (!values) return std::unexpected(ArchiveError::damaged());
    std::vector<std::string> written;
    for (auto& [key, value] : *values) {
        if (!travels(key)) continue;
        // A failed write to disk is logged by the store and keeps the value in memory.
        (void)defaults.set(key, std::move(value));
        written.push_back(key);
    }
    std::sort(written.begin(), written.end());
    return written;
}

std::vector<std::string> keys(const Bytes& blob) {
    auto values = platform::decodePropertyList(blob);
    std::vector<std::string> names;
    if (!values) return names;
    for (const auto& entry : *values) names.push_back(entry.first);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace SettingsSnapshot

}  // namespace pellory::backup
