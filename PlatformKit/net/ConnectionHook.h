#pragma once
// Every new connection of the machine as it happens, through eBPF programs the kernel runs in the
// context of the process that makes it: TCP and connected UDP at connect, an unconnected UDP
// socket's first datagram to each destination, and TCP at accept (or, where the kernel cannot
// trace the accept path, at the end of the handshake, with no process). The programs attach through
// links this process owns (never pinned) to the root of the unified cgroup hierarchy and to the
// accept path, so the kernel detaches them when the process ends, however it ends. They allow
// everything and never wait: events reach user space through a ring buffer that a thread of the
// hook drains, woken at once for a process it was not woken for in the last half second and of a
// program file it was not woken for in the last minute, or a listening port with a listen call on
// it since it was woken for it (or not in the last minute), else at most every second, so a burst,
// or a trickle, is a few wake-ups. Each event carries the
// calling process's mark (its start and its program's file), by which a process already read
// is told from another program started in it or another process on its pid without /proc; the
// first event of a process it was not woken for lately also carries its program's path, read
// while the process runs. Two tracepoints count the changes to each process (a program started
// in it, its end), for the owners of events that come without a mark.
// Loading needs root (CAP_BPF and CAP_NET_ADMIN), cgroup v2 and a kernel with BTF.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pellory::platform::net {

// A process as the kernel knows it when it makes a connection: its start and the file of the
// program it runs. Another process on the same pid, or another program started in it, differs.
struct ProcessMark {
    std::uint64_t started = 0;  // ns of the kernel's monotonic clock
    std::uint64_t executableInode = 0;
    std::uint32_t executableDevice = 0;  // the kernel's own numbering
    // The same start on the clock that counts sleep too, which /proc/PID/stat shows; 0 when unread.
    std::uint64_t startedOnBootClock = 0;
    friend bool operator==(const ProcessMark&, const ProcessMark&) = default;
};

// A device number as stat gives it, in the kernel's own numbering (major << 20 | minor), which
// marks carry.
std::uint32_t kernelDeviceNumber(std::uint64_t statDevice);

struct ConnectionEvent {
    std::int32_t pid = 0;     // the process; 0 for an accepted connection whose acceptor is not known
    std::int32_t thread = 0;  // the thread that made the call
    std::uint32_t uid = 0;
    int protocol = 6;  // 6 TCP, 17 UDP
    bool inbound = false;
    bool isIPv6 = false;
    std::string localAddress;  // empty while the socket has none of its own yet
    std::uint16_t localPort = 0;
    std::string remoteAddress;
    std::uint16_t remotePort = 0;
    std::string command;                 // the kernel's short name of the calling thread then
    std::optional<ProcessMark> process;  // none where the kernel's task could not be read
    // The path of the process's program file as the kernel read it while the process ran, carried
    // by its first event when the hook was not woken for it lately; empty otherwise, or when the
    // walk did not reach the root. The file's own path as the kernel names it: it may be one the
    // filter's view of the files names otherwise, so it is held to the mark's inode before use.
    std::string programPath;
    // The kernel's count of changes to the process's pid as it connected (see processStamp): one
    // that reads otherwise later tells that the process ended or started another program since.
    std::uint32_t processChanges = 0;
    friend bool operator==(const ConnectionEvent&, const ConnectionEvent&) = default;
};

// One record of the ring as the kernel program writes it; none when it is too short. IPv4
// addresses that an IPv6 socket carries (::ffff:a.b.c.d) read as IPv4.
std::optional<ConnectionEvent> decodeConnectionEvent(std::span<const std::uint8_t> record);

// A field of a mounts table as it names the file: the kernel's octal escapes (\040 for a space,
// \011, \012, \134) undone.
std::string unescapedMountField(std::string_view field);
// The mount point of the unified (v2) cgroup hierarchy in a mounts table (/proc/self/mounts);
// none without one.
std::optional<std::filesystem::path> unifiedCgroupRoot(std::string_view mountsText);

class ConnectionHook {
public:
    using Handler = std::function<void(const ConnectionEvent&)>;
    // Set to anything, it makes attach() fail as a machine without BPF would: for tests of the
    // fallback.
    static constexpr const char* refusalVariable = "PELLORY_REFUSE_CONNECTION_HOOK";
    // Set to anything, it leaves the accept path untraced as a kernel without fexit would, so
    // accepted connections are taken at the end of their handshake: for tests of that path.
    static constexpr const char* untracedAcceptVariable = "PELLORY_UNTRACED_ACCEPT";

    // Loads and attaches the programs; the reason, a complete sentence, when they cannot be.
    static std::expected<std::unique_ptr<ConnectionHook>, std::string> attach();
    // Stops the thread and detaches every program.
    ~ConnectionHook();
    ConnectionHook(const ConnectionHook&) = delete;
    ConnectionHook& operator=(const ConnectionHook&) = delete;

    // Calls `handler` on the hook's own thread for each event, in the order the ring holds them,
    // until stop(). A running hook stays as it is.
    void start(Handler handler);
    // Returns once the thread has ended; events still in the ring stay there.
    void stop();
    // Events the ring was too full to take.
    std::uint64_t dropped() const;
    // The kernel's ids of the attached programs, as `bpftool prog show` lists them.
    std::vector<std::uint32_t> programIDs() const;
    std::filesystem::path cgroup() const;
    // Whether accepted connections are taken in the acceptor's context (fexit on the accept path).
    // Where the kernel refuses that, they are taken when their handshake completes, with pid 0:
    // the caller names the listening socket's owner.
    bool acceptTraced() const;
    // The kernel's count of listen calls on a local port: the listener found there is still the
    // only one opened since while the count reads the same.
    std::uint32_t listenerStamp(std::uint16_t port) const;
    // The process that last called listen on a local port (0 when none did while the hook ran): the
    // likeliest holder of the listener there, though it may have handed it on or ended.
    std::int32_t listenerProcess(std::uint16_t port) const;
    // The kernel's count of changes to the process `pid` (another program started in it, or its
    // last thread ended so that its pid may be used again), shared by the pids of one slot: while it
    // reads the same, what was read of the process still holds. None where the kernel does not
    // count them.
    std::optional<std::uint32_t> processStamp(std::int32_t pid) const;

    struct State;

private:
    explicit ConnectionHook(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace pellory::platform::net
