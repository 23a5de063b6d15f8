#include "PlatformKit/process/ProcessTable.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>
#include <system_error>
#include <utility>

#include "PlatformKit/system/ProcFiles.h"

namespace pellory::platform {

namespace {

std::filesystem::path processFolder(pid_t pid, const std::filesystem::path& root) {
    return root / "proc" / std::to_string(pid);
}

std::optional<pid_t> pidFromName(std::string_view name) {
    pid_t pid = 0;
    const auto [ptr, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (error != std::errc{} || name.empty() || ptr != name.data() + name.size() || pid <= 0) return std::nullopt;
    return pid;
}

// A "Key:   value kB" line of smaps_rollup, in bytes.
std::optional<std::uint64_t> rollupField(std::string_view text, std::string_view key) {
    std::size_t at = 0;
    while (at < text.size()) {
        const auto end = std::min(text.find('\n', at), text.size());
        const std::string_view line = text.substr(at, end - at);
        if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == ':') {
            std::string_view rest = system::trimmed(line.substr(key.size() + 1));
            if (rest.ends_with(" kB")) rest.remove_suffix(3);
            const auto value = system::parseUnsigned(rest);
            return value ? std::optional<std::uint64_t>(*value * 1024) : std::nullopt;
        }
        at = end + 1;
    }
    return std::nullopt;
}

}  // namespace

pid_t currentProcessId() { return ::getpid(); }

uid_t currentUserId() { return ::getuid(); }

std::vector<pid_t> listProcesses(const std::filesystem::path& root) {
    std::vector<pid_t> pids;
    std::error_code error;
    for (std::filesystem::directory_iterator it(root / "proc", error), end; !error && it != end; it.increment(error)) {
        if (const auto pid = pidFromName(it->path().filename().native())) pids.push_back(*pid);
    }
    std::sort(pids.begin(), pids.end());
    return pids;
}

std::optional<uid_t> processOwner(pid_t pid, const std::filesystem::path& root) {
    struct stat info {};
    if (::stat(processFolder(pid, root).c_str(), &info) != 0) return std::nullopt;
    return info.st_uid;
}

std::optional<pid_t> parentProcessId(pid_t pid, const std::filesystem::path& root) {
    const auto line = system::readFirstLine(processFolder(pid, root) / "stat");
    if (!line) return std::nullopt;
    // The name in parentheses may hold anything, so fields are counted after the last ')'.
    const auto close = line->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::string_view rest = std::string_view(*line).substr(close + 1);
    rest = system::trimmed(rest);
    const auto stateEnd = rest.find(' ');
    if (stateEnd == std::string_view::npos) return std::nullopt;
    rest = rest.substr(stateEnd + 1);
    const auto parent = system::parseInteger(rest.substr(0, rest.find(' ')));
    if (!parent || *parent < 0) return std::nullopt;
    return static_cast<pid_t>(*parent);
}

std::string executablePath(pid_t pid, const std::filesystem::path& root) {
    std::error_code error;
    std::string target = std::filesystem::read_symlink(processFolder(pid, root) / "exe", error).string();
    if (error) return {};
    constexpr std::string_view deleted = " (deleted)";
    if (target.ends_with(deleted)) target.resize(target.size() - deleted.size());
    return target;
}

std::optional<std::string> firstArgument(pid_t pid, const std::filesystem::path& root) {
    auto text = system::readTextFile(processFolder(pid, root) / "cmdline", 64 * 1024);
    if (!text) return std::nullopt;
    if (const auto end = text->find('\0'); end != std::string::npos) text->resize(end);
    if (text->empty()) return std::nullopt;
    return text;
}

std::string controlGroup(pid_t pid, const std::filesystem::path& root) {
    const auto text = system::readTextFile(processFolder(pid, root) / "cgroup", 64 * 1024);
    if (!text) return {};
    std::string_view rest = *text;
    while (!rest.empty()) {
        const auto end = std::min(rest.find('\n'), rest.size());
        const std::string_view line = rest.substr(0, end);
        if (line.starts_with("0::")) return std::string(line.substr(3));
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    return {};
}

std::vector<std::uint64_t> socketInodes(pid_t pid, const std::filesystem::path& root) {
    std::vector<std::uint64_t> inodes;
    std::error_code error;
    const auto folder = processFolder(pid, root) / "fd";
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code linkError;
        const std::string target = std::filesystem::read_symlink(it->path(), linkError).native();
        constexpr std::string_view prefix = "socket:[";
        if (linkError || !target.starts_with(prefix) || !target.ends_with(']')) continue;
        const std::string_view digits =
            std::string_view(target).substr(prefix.size(), target.size() - prefix.size() - 1);
        if (const auto inode = system::parseUnsigned(digits)) inodes.push_back(*inode);
    }
    return inodes;
}

std::optional<int> socketDescriptor(pid_t pid, std::uint64_t inode, const std::filesystem::path& root) {
    const std::string wanted = "socket:[" + std::to_string(inode) + "]";
    std::error_code error;
    const auto folder = processFolder(pid, root) / "fd";
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code linkError;
        const auto target = std::filesystem::read_symlink(it->path(), linkError);
        if (linkError || target.native() != wanted) continue;
        int descriptor = -1;
        const std::string name = it->path().filename().native();
        const auto [ptr, parseError] = std::from_chars(name.data(), name.data() + name.size(), descriptor);
        if (parseError == std::errc{} && ptr == name.data() + name.size() && descriptor >= 0) return descriptor;
    }
    return std::nullopt;
}

bool holdsSocket(pid_t pid, int descriptor, std::uint64_t inode, const std::filesystem::path& root) {
    // "<root>/proc/<pid>/fd/<descriptor>" and "socket:[<inode>]", made in place.
    std::array<char, PATH_MAX> path;  // filled up to its terminator below
    const std::string_view base = root.native();
    if (base.size() + 64 > path.size()) return false;
    char* at = std::copy(base.begin(), base.end(), path.data());
    if (base.empty() || base.back() != '/') *at++ = '/';
    at = std::copy_n("proc/", 5, at);
    at = std::to_chars(at, at + 16, pid).ptr;
    at = std::copy_n("/fd/", 4, at);
    at = std::to_chars(at, at + 16, descriptor).ptr;
    *at = '\0';
    std::array<char, 48> expected{};
    char* end = std::copy_n("socket:[", 8, expected.data());
    end = std::to_chars(end, end + 24, inode).ptr;
    *end++ = ']';
    const auto expectedLength = end - expected.data();
    std::array<char, 48> target{};
    const ssize_t length = ::readlink(path.data(), target.data(), target.size());
    return length == expectedLength && std::equal(target.data(), target.data() + length, expected.data());
}

std::vector<ListeningSocket> parseListeningSockets(std::string_view table) {
    std::vector<ListeningSocket> sockets;
    bool header = true;
    while (!table.empty()) {
        const auto end = std::min(table.find('\n'), table.size());
        std::string_view line = table.substr(0, end);
        table.remove_prefix(std::min(end + 1, table.size()));
        if (std::exchange(header, false)) continue;
        // sl local rem st tx:rx tr:when retrnsmt uid timeout inode …
        std::string_view fields[10];
        int count = 0;
        while (count < 10) {
            line = system::trimmed(line);
            if (line.empty()) break;
            const auto stop = std::min(line.find(' '), line.size());
            fields[count++] = line.substr(0, stop);
            line.remove_prefix(stop);
        }
        if (count < 10 || fields[3] != "0A") continue;
        const auto colon = fields[1].rfind(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view portText = fields[1].substr(colon + 1);
        unsigned port = 0;
        const auto [ptr, error] = std::from_chars(portText.data(), portText.data() + portText.size(), port, 16);
        if (error != std::errc{} || ptr != portText.data() + portText.size() || port == 0 || port > 65535) continue;
        const auto inode = system::parseUnsigned(fields[9]);
        if (!inode || *inode == 0) continue;
        sockets.push_back({.inode = *inode, .port = static_cast<std::uint16_t>(port)});
    }
    return sockets;
}

std::vector<ListeningSocket> listeningTcpSockets(const std::filesystem::path& root) {
    std::vector<ListeningSocket> sockets;
    for (const char* name : {"tcp", "tcp6"}) {
        const auto text = system::readTextFile(root / "proc" / "net" / name, 16 << 20);
        if (!text) continue;
        auto found = parseListeningSockets(*text);
        sockets.insert(sockets.end(), found.begin(), found.end());
    }
    return sockets;
}

namespace {

// statm's size, resident and shared, in pages.
std::optional<std::array<std::uint64_t, 3>> statmPages(pid_t pid, const std::filesystem::path& root) {
    const auto line = system::readFirstLine(processFolder(pid, root) / "statm");
    if (!line) return std::nullopt;
    std::string_view rest = *line;
    std::array<std::uint64_t, 3> values{};
    for (auto& value : values) {
        rest = system::trimmed(rest);
        const auto stop = std::min(rest.find(' '), rest.size());
        const auto parsed = system::parseUnsigned(rest.substr(0, stop));
        if (!parsed) return std::nullopt;
        value = *parsed;
        rest.remove_prefix(stop);
    }
    return values;
}

std::uint64_t pageBytes() {
    const long page = ::sysconf(_SC_PAGESIZE);
    return static_cast<std::uint64_t>(page > 0 ? page : 4096);
}

}  // namespace

std::optional<std::uint64_t> privateResidentBytes(pid_t pid, const std::filesystem::path& root) {
    const auto pages = statmPages(pid, root);
    if (!pages) return std::nullopt;
    const auto [size, resident, shared] = *pages;
    return (resident > shared ? resident - shared : 0) * pageBytes();
}

std::optional<std::uint64_t> residentBytes(pid_t pid, const std::filesystem::path& root) {
    const auto pages = statmPages(pid, root);
    if (!pages) return std::nullopt;
    return (*pages)[1] * pageBytes();
}

std::optional<std::uint64_t> anonymousFootprint(pid_t pid, const std::filesystem::path& root) {
    const auto text = system::readTextFile(processFolder(pid, root) / "smaps_rollup", 64 * 1024);
    if (!text) return std::nullopt;
    const auto anonymous = rollupField(*text, "Anonymous");
    if (!anonymous) return std::nullopt;
    return *anonymous + rollupField(*text, "Swap").value_or(0);
}

}  // namespace pellory::platform
