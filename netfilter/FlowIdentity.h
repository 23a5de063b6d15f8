#pragma once
// Which process owns one new socket flow: its pid, start time, executable, name and the signing
// identity its program carries. The start time is the socket table's own reading, so both flow
// sources of the program name a process by the same (pid, start) pair.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "PlatformKit/net/ConnectionHook.h"

namespace pellory::net::Identity {

struct Result {
    std::int32_t pid = 0;  // 0 when it cannot be learnt
    // Whole seconds since 1970; 0 when unreadable. For a process gone before it was read, from the
    // kernel's mark, whose clock stands still while the machine sleeps.
    double startedAt = 0;
    std::string path;  // empty when unreadable
    std::string name;  // empty when none is found
    std::optional<std::string> signingIdentifier;
    std::optional<std::string> teamIdentifier;
    // The program carries a signing identity; its signature was not checked, so this is no trust.
    bool isVerified = false;

    friend bool operator==(const Result&, const Result&) = default;
};

// What the kernel tells of an owner beside its mark.
struct KernelHints {
    // Its program file's path as the kernel read it while the process ran; empty when not told.
    std::string programPath;
    // The kernel's count of changes to its pid (another program started in it, or its end); none
    // where the kernel does not count them.
    std::optional<std::uint32_t> stamp;
    // The same count as the owner connected, where the kernel told it with its mark: when it
    // differs from the stamp, the process has ended or started another program since, so /proc can
    // no longer show it.
    std::optional<std::uint32_t> stampWhenConnected;
    friend bool operator==(const KernelHints&, const KernelHints&) = default;
};

// The owner `pid` as <root>/proc shows it; the empty result for a pid of 0 or below. A process
// gone meanwhile keeps what was read before it went.
Result of(std::int32_t pid, const std::filesystem::path& root = "/");

// The same readings for a stream of flows, keeping the identity each executable file carries, by
// its device, inode, size and last change (a bounded number of files), and each process's
// readings for a second (a bounded number of processes), held with its /proc folder open: a
// process is named from what was kept only while that folder still shows it alive and its
// executable link reads as before, so a pid used again, or a program started in place of another,
// is named afresh at once; a name set anew without a new program shows within the second. A
// caller that has the kernel's mark of the process (its start and its program's file, taken when
// it connected) hands it over: readings taken for the same mark are trusted without the link
// read, and another mark on the pid is read afresh; a process gone since is named by what was
// read of it under the same mark. Without a mark, the kernel's count of changes to the pid (the
// hints' stamp) stands in for it: readings taken under the same count are trusted without the link
// read. A program file is read once (a bounded number of files): a process of a program already
// read is read only for what is its own. One gone before it could be read is named by the program
// file its mark names, where that file was read running another process, or the kernel read its
// path while it ran (the hints' program path), and the path still names that file (looked at, at
// most once a second a file), or that a running process runs (looked for at most once a second a
// file); else it has no path and no name, and only the name it gave itself can be told of it,
// which is no program's. A process whose pid the kernel counted a change to after it connected
// (the hints' stamp against the count it connected under) is never looked for in /proc. Any
// thread.
class Reader {
public:
    static constexpr std::size_t rememberedFiles = 256;
    static constexpr std::size_t rememberedProcesses = 64;
    static constexpr double processReadingsLast = 1.0;  // seconds
    // Running processes looked at, at most, for the program file of one gone before it was read.
    static constexpr std::size_t scannedProcesses = 32768;

    explicit Reader(std::filesystem::path root = "/");
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    Result of(std::int32_t pid, const std::optional<platform::net::ProcessMark>& mark = std::nullopt,
              const KernelHints& hints = {});

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace pellory::net::Identity
