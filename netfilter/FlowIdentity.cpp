#include "netfilter/FlowIdentity.h"

#include "PlatformKit/codeidentity/EmbeddedIdentity.h"
#include "PlatformKit/process/ProcessStartTime.h"
#include "PlatformKit/process/ProcessTable.h"
#include "netshared/ProcessIdentity.h"
#include "netshared/SocketTable.h"

namespace pellory::net::Identity {

Result of(std::int32_t pid, const std::filesystem::path& root) {
    Result result;
    if (pid <= 0) return result;
    result.pid = pid;
    if (const auto started = platform::processStartTime(pid, root)) result.startedAt = static_cast<double>(*started);
    result.path = platform::executablePath(pid, root);
    const SocketSource source{root};
    if (auto name = SocketTable::argumentZero(pid, source))
        result.name = std::move(*name);
    else if (auto shortName = SocketTable::executableName(pid, source))
        result.name = std::move(*shortName);
    else if (auto last = ProcessIdentity::lastComponent(result.path))
        result.name = std::move(*last);

    // The running program's file, even when its path was replaced since it started.
    const auto identity = platform::readEmbeddedIdentity(root / "proc" / std::to_string(pid) / "exe");
    if (!identity) return result;
    if (!identity->identifier.empty()) result.signingIdentifier = identity->identifier;
    if (!identity->team.empty()) result.teamIdentifier = identity->team;
    result.isVerified = result.signingIdentifier.has_value();
    return result;
}

}  // namespace pellory::net::Identity
