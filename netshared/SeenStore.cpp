#include "netshared/SeenStore.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "CoreKit/foundation/UnicodeText.h"
#include "CoreKit/selection/Trimming.h"
#include "netshared/ExactText.h"
#include "PlatformKit/crypto/Crypto.h"

namespace pellory::net {

std::uint64_t SeenStore::digest(std::string_view host) {
    const std::string lower = text::lowercased(host);
    const auto hash =
        platform::crypto::sha256(std::span(reinterpret_cast<const std::uint8_t*>(lower.data()), lower.size()));
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value = (value << 8) | hash[static_cast<std::size_t>(i)];
    return value;
}

bool SeenStore::record(std::string_view host, const AppKey& app, double now) {
    const std::uint64_t d = digest(host);
    Record& entry = apps[app.executablePath];
    entry.lastSeen = now;
    if (std::find(entry.hosts.begin(), entry.hosts.end(), d) != entry.hosts.end()) return false;
    if (entry.hosts.size() >= hostsPerApp)
        entry.hosts.erase(entry.hosts.begin(),
                          entry.hosts.begin() + static_cast<std::ptrdiff_t>(entry.hosts.size() - hostsPerApp + 1));
    entry.hosts.push_back(d);
    // Usually one over: dropping the oldest is a scan, not a sort. The program just recorded
    // stays, whatever the clock says of it.
    while (apps.size() > appsKept) {
        auto oldest = apps.end();
        for (auto it = apps.begin(); it != apps.end(); ++it)
            if (&it->second != &entry && (oldest == apps.end() || it->second.lastSeen < oldest->second.lastSeen))
                oldest = it;
        apps.erase(oldest);
    }
    return true;
}

bool SeenStore::knows(std::string_view host, const AppKey& app) const {
    auto it = apps.find(app.executablePath);
    if (it == apps.end()) return false;
    return std::find(it->second.hosts.begin(), it->second.hosts.end(), digest(host)) != it->second.hosts.end();
}

std::size_t SeenStore::hostCount(const AppKey& app) const {
    auto it = apps.find(app.executablePath);
    return it == apps.end() ? 0 : it->second.hosts.size();
}

namespace {

// nlohmann leaves "/" alone; the file's writer escapes it.
std::string escapeSlashes(const std::string& json) {
    std::string out;
    out.reserve(json.size());
    bool inString = false, escaped = false;
    for (char c : json) {
        if (inString && !escaped && c == '/') out += '\\';
        out += c;
        if (escaped)
            escaped = false;
        else if (c == '\\')
            escaped = inString;
        else if (c == '"')
            inString = !inString;
    }
    return out;
}

}  // namespace

std::string encodeSeenStore(const SeenStore& store) {
    nlohmann::json apps = nlohmann::json::object();
    for (const auto& [path, record] : store.apps)
        if (text::isValidUTF8(path)) apps[path] = {{"hosts", record.hosts}, {"lastSeen", record.lastSeen}};
    // A path that is not UTF-8 is keyed by its readable form and kept exactly under "pathHex". Its
    // readable form may be another program's true path, so the key is made unique; readers go by
    // "pathHex" alone.
    for (const auto& [path, record] : store.apps) {
        if (text::isValidUTF8(path)) continue;
        std::string key = readableText(path);
        if (apps.contains(key)) key += " (" + hexOf(path) + ")";
        while (apps.contains(key)) key += "'";
        apps[key] = {{"hosts", record.hosts}, {"lastSeen", record.lastSeen}, {"pathHex", hexOf(path)}};
    }
    nlohmann::json json = {{"apps", std::move(apps)}, {"version", store.version}};
    return escapeSlashes(json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::expected<SeenStore, DecodingError> decodeSeenStore(std::string_view data) {
    nlohmann::json json = nlohmann::json::parse(data, nullptr, false);
    if (json.is_discarded()) return std::unexpected(DecodingError::corrupted("The seen file is not valid JSON."));
    if (!json.is_object()) return std::unexpected(DecodingError::wrongType("the seen file", "an object"));
    auto apps = json.find("apps");
    if (apps == json.end()) return std::unexpected(DecodingError::missingKey("apps"));
    if (!apps->is_object()) return std::unexpected(DecodingError::wrongType("\"apps\"", "an object"));
    auto version = json.find("version");
    if (version == json.end()) return std::unexpected(DecodingError::missingKey("version"));
    if (!version->is_number_integer())
        return std::unexpected(DecodingError::wrongType("\"version\"", "a whole number"));
    SeenStore store;
    if (version->is_number_unsigned() &&
        version->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::unexpected(DecodingError::wrongType("\"version\"", "a whole number in range"));
    store.version = version->get<std::int64_t>();
    for (const auto& [path, value] : apps->items()) {
        const std::string what = "the record of \"" + path + "\"";
        if (!value.is_object()) return std::unexpected(DecodingError::wrongType(what, "an object"));
        auto hosts = value.find("hosts");
        if (hosts == value.end()) return std::unexpected(DecodingError::missingKey("hosts"));
        if (!hosts->is_array()) return std::unexpected(DecodingError::wrongType("\"hosts\" of " + path, "an array"));
        auto lastSeen = value.find("lastSeen");
        if (lastSeen == value.end()) return std::unexpected(DecodingError::missingKey("lastSeen"));
        if (!lastSeen->is_number())
            return std::unexpected(DecodingError::wrongType("\"lastSeen\" of " + path, "a number"));
        std::string exactPath = path;
        if (auto pathHex = value.find("pathHex"); pathHex != value.end()) {
            if (!pathHex->is_string())
                return std::unexpected(DecodingError::wrongType("\"pathHex\" of " + path, "a text"));
            auto bytes = bytesOfHex(pathHex->get_ref<const std::string&>());
            if (!bytes)
                return std::unexpected(DecodingError::wrongType("\"pathHex\" of " + path, "lower-case hex"));
            exactPath = std::move(*bytes);
        }
        SeenStore::Record record;
        record.lastSeen = lastSeen->get<double>();
        record.hosts.reserve(hosts->size());
        for (const auto& host : *hosts) {
            if (host.is_number_unsigned()) {
                record.hosts.push_back(host.get<std::uint64_t>());
            } else if (host.is_number_integer()) {
                return std::unexpected(DecodingError::wrongType("a host of " + path, "an unsigned whole number"));
            } else if (host.is_number_float()) {
                double number = host.get<double>();
                if (std::trunc(number) != number || number < 0 || number >= 18446744073709551616.0)
                    return std::unexpected(DecodingError::wrongType("a host of " + path, "an unsigned whole number"));
                record.hosts.push_back(static_cast<std::uint64_t>(number));
            } else {
                return std::unexpected(DecodingError::wrongType("a host of " + path, "a number"));
            }
        }
        store.apps.emplace(std::move(exactPath), std::move(record));
    }
    return store;
}

}  // namespace pellory::net
