#include "backup/Archive.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <nlohmann/json.hpp>

#include <ctime>
#include <limits>
#include <string>

#include "CoreKit/bindings/BindingCoding.h"
#include "PlatformKit/foundation/Date.h"

namespace pellory::backup {

using Json = nlohmann::json;

namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool sameEnvelope(const VaultCrypto::Envelope& a, const VaultCrypto::Envelope& b) {
    return a.version == b.version && a.salt == b.salt && a.iterations == b.iterations && a.verifier == b.verifier &&
           a.payload == b.payload && a.protection == b.protection;
}

// A JSON integer that fits a signed 64-bit value.
std::optional<std::int64_t> integerValue(const Json& value) {
    if (value.is_number_unsigned()) {
        auto unsignedValue = value.get<std::uint64_t>();
        if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(unsignedValue);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

const Json* member(const Json& object, const char* key) {
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// A present, non-null optional member.
const Json* optionalMember(const Json& object, const char* key) {
    const Json* value = member(object, key);
    return value == nullptr || value->is_null() ? nullptr : value;
}

const std::string* requiredString(const Json& object, const char* key) {
    const Json* value = member(object, key);
    return value != nullptr && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

// The full read; nullopt for anything that makes the file damaged.
std::optional<Archive> readArchive(const Json& object) {
    Archive archive;
    const std::string* format = requiredString(object, "format");
    const Json* version = member(object, "version");
    const std::string* createdAt = requiredString(object, "createdAt");
    const std::string* app = requiredString(object, "app");
    const std::string* machine = requiredString(object, "machine");
    if (format == nullptr || version == nullptr || createdAt == nullptr || app == nullptr || machine == nullptr)
        return std::nullopt;
    auto versionNumber = integerValue(*version);
    auto created = platform::dates::parseISO8601(*createdAt);
    if (!versionNumber || !created) return std::nullopt;
    archive.format = *format;
    archive.version = *versionNumber;
    archive.createdAt = *created;
    archive.app = *app;
    archive.machine = *machine;

    if (const Json* settings = optionalMember(object, "settings")) {
        if (!settings->is_string()) return std::nullopt;
        auto blob = fromBase64(settings->get_ref<const std::string&>());
        if (!blob) return std::nullopt;
        archive.settings = std::move(*blob);
    }
    if (const Json* bindings = optionalMember(object, "bindings")) {
        if (!bindings->is_array()) return std::nullopt;
        archive.bindings.emplace();
        for (const Json& element : *bindings) {
            if (auto mapping = decodeMapping(element))
                archive.bindings->push_back(std::move(*mapping));
            else
                archive.unreadableBindings.push_back(element.dump());
        }
    }
    if (const Json* tweaks = optionalMember(object, "tweaks")) {
        if (!tweaks->is_array()) return std::nullopt;
        archive.tweaks.emplace();
        for (const Json& id : *tweaks) {
            if (!id.is_string()) return std::nullopt;
            archive.tweaks->push_back(id.get<std::string>());
        }
    }
    if (const Json* notepad = optionalMember(object, "notepad")) {
        if (!notepad->is_string()) return std::nullopt;
        archive.notepad = notepad->get<std::string>();
    }
    if (const Json* secrets = optionalMember(object, "secrets")) {
        if (!secrets->is_object()) return std::nullopt;
        auto envelope = VaultCrypto::decodeEnvelope(secrets->dump());
        if (!envelope) return std::nullopt;
        archive.secrets = std::move(*envelope);
    }
    return archive;
}

}  // namespace

std::string ArchiveError::description() const {
    switch (kind) {
    case Kind::fromANewerVersion:
        return "That backup was written by a newer version of Pellory (format " + std::to_string(version) +
               "). Update and try again.";
    case Kind::notAnArchive: return "That is not a Pellory backup.";
    case Kind::damaged: return "That backup could not be read. It may be incomplete or damaged.";
    case Kind::wrongPassphrase: return "That passphrase does not open this backup's secrets.";
    case Kind::nothingSelected: return "Nothing was chosen to restore.";
    }
    return "That backup could not be read. It may be incomplete or damaged.";
}

Archive::Contents Archive::contents() const {
    return {settings.has_value(), bindings ? static_cast<std::int64_t>(bindings->size()) : 0,
            tweaks ? static_cast<std::int64_t>(tweaks->size()) : 0, notepad.has_value() && !notepad->empty(),
            secrets.has_value()};
}

bool operator==(const Archive& a, const Archive& b) {
    const bool sameSecrets =
        a.secrets.has_value() == b.secrets.has_value() && (!a.secrets || sameEnvelope(*a.secrets, *b.secrets));
    return a.format == b.format && a.version == b.version && a.createdAt == b.createdAt && a.app == b.app &&
           a.machine == b.machine && a.settings == b.settings && a.bindings == b.bindings && a.tweaks == b.tweaks &&
           a.notepad == b.notepad && sameSecrets && a.unreadableBindings == b.unreadableBindings;
}

std::string base64(const Bytes& bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t chunk = std::uint32_t{bytes[i]} << 16;
        if (i + 1 < bytes.size()) chunk |= std::uint32_t{bytes[i + 1]} << 8;
        if (i + 2 < bytes.size()) chunk |= bytes[i + 2];
        out += alphabet[(chunk >> 18) & 63];
        out += alphabet[(chunk >> 12) & 63];
        out += i + 1 < bytes.size() ? alphabet[(chunk >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? alphabet[chunk & 63] : '=';
    }
    return out;
}

std::optional<Bytes> fromBase64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    Bytes out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        std::uint32_t chunk = 0;
        int padding = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            const char c = text[i + j];
            if (c == '=') {
                // Padding only closes the last group, and only its last one or two places.
                if (!last || j < 2) return std::nullopt;
                ++padding;
                chunk <<= 6;
                continue;
            }
            if (padding > 0) return std::nullopt;
            const auto value = alphabet.find(c);
            if (value == std::string_view::npos) return std::nullopt;
            chunk = (chunk << 6) | static_cast<std::uint32_t>(value);
        }
        out.push_back(static_cast<std::uint8_t>(chunk >> 16));
        if (padding < 2) out.push_back(static_cast<std::uint8_t>(chunk >> 8));
        if (padding < 1) out.push_back(static_cast<std::uint8_t>(chunk));
    }
    return out;
}

std::string encodeSecrets(const Archive::Secrets& secrets) {
    Json vault = Json::array();
    for (const VaultItem& item : secrets.vault) vault.push_back(Json::parse(toJSON(item).dump()));
    Json keys = Json::object();
    for (const auto& [account, key] : secrets.apiKeys) keys[account] = key;
    return Json{{"vault", std::move(vault)}, {"apiKeys", std::move(keys)}}.dump(-1, ' ', false,
                                                                                Json::error_handler_t::replace);
}

std::optional<Archive::Secrets> decodeSecrets(std::string_view text) {
    const auto object = nlohmann::ordered_json::parse(text, nullptr, false);
    if (object.is_discarded() || !object.is_object()) return std::nullopt;
    const auto vault = object.find("vault");
    const auto keys = object.find("apiKeys");
    if (vault == object.end() || keys == object.end() || !vault->is_array() || !keys->is_object()) return std::nullopt;
    Archive::Secrets secrets;
    for (const auto& record : *vault) {
        auto item = vaultItem(record);
        if (!item) return std::nullopt;
        secrets.vault.push_back(std::move(*item));
    }
    for (const auto& [account, key] : keys->items()) {
        if (!key.is_string()) return std::nullopt;
        secrets.apiKeys[account] = key.get<std::string>();
    }
    return secrets;
}

namespace {

bool namesItselfABackup(std::string_view bytes) {
    constexpr std::string_view blank = " \t\r\n";
    const auto start = bytes.find_first_not_of(blank);
    if (start == std::string_view::npos || bytes[start] != '{') return false;
    const std::string value = "\"" + std::string(Archive::magic) + "\"";
    for (auto key = bytes.find("\"format\""); key != std::string_view::npos; key = bytes.find("\"format\"", key + 1)) {
        auto at = bytes.find_first_not_of(blank, key + 8);
        if (at == std::string_view::npos || bytes[at] != ':') continue;
        at = bytes.find_first_not_of(blank, at + 1);
        if (at != std::string_view::npos && bytes.substr(at).starts_with(value)) return true;
    }
    return false;
}

}  // namespace

namespace ArchiveFile {

std::string encode(const Archive& archive) {
    Json object{{"format", archive.format},
                {"version", archive.version},
                {"createdAt", platform::dates::iso8601(archive.createdAt)},
                {"app", archive.app},
                {"machine", archive.machine}};
    if (archive.settings) object["settings"] = base64(*archive.settings);
    if (archive.bindings) {
        Json list = Json::array();
        for (const Mapping& mapping : *archive.bindings) list.push_back(pellory::encode(mapping));
        for (const std::string& kept : archive.unreadableBindings) {
            Json element = Json::parse(kept, nullptr, false);
            if (!element.is_discarded()) list.push_back(std::move(element));
        }
        object["bindings"] = std::move(list);
    }
    if (archive.tweaks) object["tweaks"] = *archive.tweaks;
    if (archive.notepad) object["notepad"] = *archive.notepad;
    if (archive.secrets) object["secrets"] = Json::parse(VaultCrypto::encode(*archive.secrets));
    // The format comes first, so that a file cut short still says whose it is.
    nlohmann::ordered_json ordered;
    ordered["format"] = object["format"];
    for (const auto& [key, value] : object.items())
        if (key != "format") ordered[key] = value;
    // Text that is not UTF-8 has no JSON form; its bad bytes become replacement characters.
    return ordered.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::expected<Archive, ArchiveError> decode(std::string_view bytes) {
    const Json object = Json::parse(bytes, nullptr, false);
    // A file of ours cut short is no longer JSON, but it still names itself: call it damaged.
    if (object.is_discarded() && namesItselfABackup(bytes)) return std::unexpected(ArchiveError::damaged());
    if (object.is_discarded() || !object.is_object()) return std::unexpected(ArchiveError::notAnArchive());
    const std::string* format = requiredString(object, "format");
    if (format == nullptr || *format != Archive::magic) return std::unexpected(ArchiveError::notAnArchive());
    // A newer file is named as newer however much else in it changed.
    if (const Json* version = member(object, "version")) {
        if (auto number = integerValue(*version); number && *number >= 2)
            return std::unexpected(ArchiveError::newer(*number));
    }
    auto archive = readArchive(object);
    if (!archive) return std::unexpected(ArchiveError::damaged());
    if (archive->version >= 2) return std::unexpected(ArchiveError::newer(archive->version));
    return std::move(*archive);
}

std::string suggestedName(platform::WallTime date, std::string_view machine) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(date);
    std::tm local{};
    // The zone is looked up afresh, so a change of TZ counts.
    tzset();
    localtime_r(&seconds, &local);
    char day[16];
    std::strftime(day, sizeof day, "%Y-%m-%d", &local);

    std::string cleaned;
    for (std::int32_t i = 0, length = static_cast<std::int32_t>(machine.size()); i < length;) {
        const std::int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(machine.data(), i, length, c);
        if (c == ' ' || c == '-') {
            cleaned += '-';
        } else if (c >= 0 && (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0) {
            cleaned.append(machine.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        }
    }
    std::string name = "Pellory-" + std::string(day);
    if (!cleaned.empty()) name += "-" + cleaned;
    return name + "." + std::string(Archive::fileExtension);
}

}  // namespace ArchiveFile

}  // namespace pellory::backup
