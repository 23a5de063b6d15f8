#pragma once
// The monitor's memory of which programs connected to which hosts. Hosts are kept only as
// 64-bit digests; a program keeps its newest hostsPerApp digests and the store its appsKept
// most recent programs.
#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "CoreKit/foundation/DecodingError.h"
#include "netshared/Connection.h"

namespace pellory::net {

struct SeenStore {
    static constexpr std::int64_t schemaVersion = 1;
    static constexpr std::size_t hostsPerApp = 4096;
    // Far above the programs a busy machine has online at once: a program dropped while it still
    // connects would be announced as new again.
    static constexpr std::size_t appsKept = 1024;

    struct Record {
        std::vector<std::uint64_t> hosts;  // oldest first, no digest twice
        double lastSeen = 0;               // seconds since 1970
        friend bool operator==(const Record&, const Record&) = default;
    };

    std::map<std::string, Record> apps;  // by executable path
    std::int64_t version = schemaVersion;

    // The first 8 bytes, most significant first, of SHA-256 over the lower-cased host.
    static std::uint64_t digest(std::string_view host);

    // True when the host is new for the program (also when the program is new).
    bool record(std::string_view host, const AppKey& app, double now);
    bool knowsApp(const AppKey& app) const { return apps.contains(app.executablePath); }
    bool knows(std::string_view host, const AppKey& app) const;
    std::size_t hostCount(const AppKey& app) const;
    std::size_t appCount() const { return apps.size(); }
    void forget(const AppKey& app) { apps.erase(app.executablePath); }
    void forgetEverything() { apps.clear(); }

    friend bool operator==(const SeenStore&, const SeenStore&) = default;
};

// {"apps":{"<path>":{"hosts":[…],"lastSeen":…}},"version":…}, compact, slashes escaped.
std::string encodeSeenStore(const SeenStore& store);
std::expected<SeenStore, DecodingError> decodeSeenStore(std::string_view data);

}  // namespace pellory::net
