#pragma once
// The process table as <root>/proc shows it (the machine's "/", or a fixture tree): who runs
// what, with which executable, sockets and memory. A process may end at any moment, so every
// reading is optional or empty, never an error.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pellory::platform {

pid_t currentProcessId();
uid_t currentUserId();

// Every numeric folder of <root>/proc, ascending.
std::vector<pid_t> listProcesses(const std::filesystem::path& root = "/");
// The owner of <root>/proc/<pid>: the user the process runs as.
std::optional<uid_t> processOwner(pid_t pid, const std::filesystem::path& root = "/");
// Field 4 of <root>/proc/<pid>/stat.
std::optional<pid_t> parentProcessId(pid_t pid, const std::filesystem::path& root = "/");
// The target of <root>/proc/<pid>/exe without a " (deleted)" mark; empty when unreadable.
std::string executablePath(pid_t pid, const std::filesystem::path& root = "/");
// The first argument of <root>/proc/<pid>/cmdline as the process set it; absent when empty.
std::optional<std::string> firstArgument(pid_t pid, const std::filesystem::path& root = "/");
// The process's control group on the unified hierarchy (the "0::" line), e.g.
// "/user.slice/user-1000.slice/user@1000.service/app.slice/foo.service"; empty when unknown.
std::string controlGroup(pid_t pid, const std::filesystem::path& root = "/");
// The inodes of the sockets among the process's open descriptors ("socket:[N]").
std::vector<std::uint64_t> socketInodes(pid_t pid, const std::filesystem::path& root = "/");
// The descriptor through which the process holds the socket `inode`; none when it holds none.
std::optional<int> socketDescriptor(pid_t pid, std::uint64_t inode, const std::filesystem::path& root = "/");
// Whether descriptor `descriptor` of the process is the socket `inode` now: one link read, with
// nothing allocated.
bool holdsSocket(pid_t pid, int descriptor, std::uint64_t inode, const std::filesystem::path& root = "/");

struct ListeningSocket {
    std::uint64_t inode = 0;
    std::uint16_t port = 0;
    friend bool operator==(const ListeningSocket&, const ListeningSocket&) = default;
};
// TCP sockets in the listening state, from <root>/proc/net/tcp and tcp6, in file order.
std::vector<ListeningSocket> listeningTcpSockets(const std::filesystem::path& root = "/");
// The same for the text of one such table.
std::vector<ListeningSocket> parseListeningSockets(std::string_view table);

// Resident memory that is not shared with other processes, from <root>/proc/<pid>/statm:
// (resident − shared) pages. Cheap, readable for every process.
std::optional<std::uint64_t> privateResidentBytes(pid_t pid, const std::filesystem::path& root = "/");
// The process's resident set (VmRSS: its pages in memory, shared ones included), from
// <root>/proc/<pid>/statm: what a task manager shows as its memory.
std::optional<std::uint64_t> residentBytes(pid_t pid, const std::filesystem::path& root = "/");
// Anonymous memory the process holds, resident or swapped out ("Anonymous" + "Swap" of
// <root>/proc/<pid>/smaps_rollup). Readable only for processes this one may trace.
std::optional<std::uint64_t> anonymousFootprint(pid_t pid, const std::filesystem::path& root = "/");

}  // namespace pellory::platform
