#include "devtools/DNSCache.h"

#include "PlatformKit/files/FileFacts.h"
#include "PlatformKit/files/Files.h"
#include "PlatformKit/process/ChildProcess.h"
#include "devtools/PathFix.h"
#include "devtools/ToolRunner.h"

#include <fmt/format.h>

namespace pellory::DNSCache {
namespace {

Failed missing(const std::filesystem::path& tool) { return {ToolRunner::notOnThisComputer(tool.filename().string())}; }

}  // namespace

bool hasCache(const std::filesystem::path& root, const std::filesystem::path& resolvectl) {
    // systemd-resolved writes its own resolv.conf while it runs; resolvectl comes with it.
    return platform::files::isExecutableFile(resolvectl) &&
           platform::files::readFile(root / "run/systemd/resolve/resolv.conf", 64 * 1024).has_value();
}

Result flush(const NoteSink& notes, const std::filesystem::path& pkexec, const std::filesystem::path& resolvectl,
             const std::filesystem::path& root) {
    if (!hasCache(root, resolvectl)) return NoCache{};
    if (!platform::files::isExecutableFile(pkexec)) return missing(pkexec);
    platform::ProcessRequest request;
    request.executable = pkexec;
    request.arguments = {resolvectl.string(), "flush-caches"};
    const auto result = platform::runProcess(request);
    if (!result) return Failed{result.error().description()};
    const auto ended = PrivilegedCommand::outcome(result->exitStatus, result->standardError);
    switch (ended.kind) {
    case PrivilegedCommand::Result::Kind::ran:
        note(notes, "network", "DNS cache flushed");
        return Flushed{};
    case PrivilegedCommand::Result::Kind::cancelled:
        note(notes, "network", "DNS flush cancelled at the password prompt");
        return Cancelled{};
    case PrivilegedCommand::Result::Kind::failed:
        break;
    }
    note(notes, "network", "DNS flush failed: " + ended.message);
    return Failed{ended.message};
}

}  // namespace pellory::DNSCache
