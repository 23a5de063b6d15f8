#include "netfilter/FlowIdentity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string_view>
#include <tuple>

#include "PlatformKit/codeidentity/EmbeddedIdentity.h"
#include "PlatformKit/process/ProcessStartTime.h"
#include "PlatformKit/process/ProcessTable.h"
#include "netshared/ProcessIdentity.h"
#include "netshared/SocketTable.h"

namespace pellory::net::Identity {

namespace {

// Names the owner and, from the identity the caller read, its signing fields.
void nameOwner(Result& result, std::int32_t pid, const std::filesystem::path& root) {
    const SocketSource source{root};
    if (auto name = SocketTable::argumentZero(pid, source))
        result.name = std::move(*name);
    else if (auto shortName = SocketTable::executableName(pid, source))
        result.name = std::move(*shortName);
    else if (auto last = ProcessIdentity::lastComponent(result.path))
        result.name = std::move(*last);
}

void takeIdentity(Result& result, const std::optional<platform::EmbeddedIdentity>& identity) {
    if (!identity) return;
    if (!identity->identifier.empty()) result.signingIdentifier = identity->identifier;
    if (!identity->team.empty()) result.teamIdentifier = identity->team;
    result.isVerified = result.signingIdentifier.has_value();
}

// One read of a small /proc file into `buffer`, without the stream machinery; nothing when it
// cannot be read.
std::optional<std::string_view> readSmall(const std::filesystem::path& path, char* buffer, std::size_t size) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    const ssize_t n = ::read(fd, buffer, size);
    ::close(fd);
    if (n <= 0) return std::nullopt;
    return std::string_view(buffer, static_cast<std::size_t>(n));
}

}  // namespace

Result of(std::int32_t pid, const std::filesystem::path& root) {
    Result result;
    if (pid <= 0) return result;
    result.pid = pid;
    if (const auto started = platform::processStartTime(pid, root)) result.startedAt = static_cast<double>(*started);
    result.path = platform::executablePath(pid, root);
    nameOwner(result, pid, root);
    // The running program's file, even when its path was replaced since it started.
    takeIdentity(result, platform::readEmbeddedIdentity(root / "proc" / std::to_string(pid) / "exe"));
    return result;
}

struct Reader::State {
    using FileKey = std::tuple<dev_t, ino_t, off_t, std::int64_t, std::int64_t, std::int64_t, std::int64_t>;

    std::filesystem::path root;
    long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    std::mutex mutex;  // guards boot and files
    std::optional<std::int64_t> boot;
    std::map<FileKey, std::optional<platform::EmbeddedIdentity>> files;

    static FileKey keyOf(const struct stat& info) {
        return {info.st_dev, info.st_ino, info.st_size, info.st_mtim.tv_sec, info.st_mtim.tv_nsec,
                info.st_ctim.tv_sec, info.st_ctim.tv_nsec};
    }

    // The boot time is read once: /proc/stat is long, and it never changes.
    std::optional<std::int64_t> bootTime() {
        {
            std::lock_guard lock(mutex);
            if (boot) return boot;
        }
        const auto read = platform::bootTime(root);
        std::lock_guard lock(mutex);
        if (read) boot = read;
        return read;
    }

    // processStartTime's reading, with the boot time kept.
    std::optional<std::int64_t> startTime(const std::filesystem::path& folder) {
        char buffer[1024];
        const auto line = readSmall(folder / "stat", buffer, sizeof buffer);
        if (!line) return std::nullopt;
        const auto ticks = platform::startTicksFromStatLine(line->substr(0, line->find('\n')));
        const auto booted = bootTime();
        if (!ticks || !booted || ticksPerSecond <= 0) return std::nullopt;
        return *booted + static_cast<std::int64_t>(*ticks / static_cast<std::uint64_t>(ticksPerSecond));
    }

    std::optional<platform::EmbeddedIdentity> identity(const std::filesystem::path& executable) {
        struct stat info {};
        if (::stat(executable.c_str(), &info) != 0) return std::nullopt;
        {
            std::lock_guard lock(mutex);
            if (const auto found = files.find(keyOf(info)); found != files.end()) return found->second;
        }
        // Read through one handle and remembered under that handle's file, so a program started in
        // place of the one just looked at is never remembered under the other's key.
        const int fd = ::open(executable.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return std::nullopt;
        struct stat opened {};
        std::optional<platform::EmbeddedIdentity> read;
        const bool known = ::fstat(fd, &opened) == 0;
        read = platform::readEmbeddedIdentity("/proc/self/fd/" + std::to_string(fd));
        ::close(fd);
        if (!known) return read;
        std::lock_guard lock(mutex);
        if (files.size() >= rememberedFiles) files.clear();
        files.insert_or_assign(keyOf(opened), read);
        return read;
    }
};

Reader::Reader(std::filesystem::path root) : state_(std::make_unique<State>()) { state_->root = std::move(root); }

Reader::~Reader() = default;

Result Reader::of(std::int32_t pid) {
    Result result;
    if (pid <= 0) return result;
    result.pid = pid;
    const auto folder = state_->root / "proc" / std::to_string(pid);
    if (const auto started = state_->startTime(folder)) result.startedAt = static_cast<double>(*started);
    result.path = platform::executablePath(pid, state_->root);
    nameOwner(result, pid, state_->root);
    takeIdentity(result, state_->identity(folder / "exe"));
    return result;
}

}  // namespace pellory::net::Identity
