#pragma once
// The kernel's table of internet sockets and which process holds which: the sock_diag netlink
// dumps (what `ss` reads; measured faster than /proc/net text for a 2,000-socket table), the
// /proc/net/{tcp,tcp6,udp,udp6} text as the fallback where netlink is refused, and each
// process's /proc/PID entries. Every /proc path is under a root folder, so tests read fixture
// trees.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pellory::platform::net {

struct KernelSocket {
    enum class Kind { tcpEstablished, tcpListening, udpConnected };
    Kind kind = Kind::tcpEstablished;
    std::uint64_t inode = 0;
    std::uint32_t uid = 0;
    bool isIPv6 = false;
    std::string localAddress;  // as the socket reads, wildcards included
    std::uint16_t localPort = 0;
    std::string remoteAddress;  // empty for a wildcard peer
    std::uint16_t remotePort = 0;
    friend bool operator==(const KernelSocket&, const KernelSocket&) = default;
};

struct KernelSocketKinds {
    bool tcpEstablished = false;
    bool tcpListening = false;
    bool udpConnected = false;
    bool any() const { return tcpEstablished || tcpListening || udpConnected; }
};

// The wanted sockets from sock_diag; none when the kernel refuses the netlink socket.
std::optional<std::vector<KernelSocket>> diagSockets(KernelSocketKinds kinds);
// The TCP socket listening where connections to one local address and port are handed: the
// kernel's own choice among the listeners there (a wildcard one, a dual-stack IPv6 one for an IPv4
// address), asked of sock_diag for that one socket rather than a dump of the table. Keeps its
// netlink socket open between questions; one thread at a time.
class ListenerLookup {
public:
    ListenerLookup() = default;
    ~ListenerLookup();
    ListenerLookup(const ListenerLookup&) = delete;
    ListenerLookup& operator=(const ListenerLookup&) = delete;

    // None when nothing listens there, the address is not numeric, or the kernel refuses.
    std::optional<KernelSocket> find(std::string_view localAddress, std::uint16_t port);

private:
    int netlink_ = -1;
    std::uint32_t sequence_ = 0;
};

// The wanted sockets from <root>/proc/net/{tcp,tcp6,udp,udp6}; missing files add nothing.
std::vector<KernelSocket> procNetSockets(KernelSocketKinds kinds, const std::filesystem::path& root = "/");

// One row of /proc/net/tcp* or udp* (not the header): none when the row is malformed or of a
// kind not wanted (other TCP states, an unconnected UDP socket).
std::optional<KernelSocket> parseProcNetLine(std::string_view line, bool isIPv6, bool isUDP, KernelSocketKinds kinds);
// One inet_diag_msg payload: none when too short or of a kind not wanted.
std::optional<KernelSocket> parseDiagMessage(std::span<const std::uint8_t> payload, bool isUDP,
                                             KernelSocketKinds kinds);

// The effective uid and parent from the status file, which a fixture tree can give any owner.
struct ProcessStatus {
    std::uint32_t effectiveUid = 0;
    pid_t parentPID = 0;
    friend bool operator==(const ProcessStatus&, const ProcessStatus&) = default;
};
// From <root>/proc/PID/status; none when it cannot be read or parsed.
std::optional<ProcessStatus> processStatus(pid_t pid, const std::filesystem::path& root = "/");
// "Uid:" and "PPid:" lines of a status text.
std::optional<ProcessStatus> parseProcessStatus(std::string_view text);
// The kernel's short name (<root>/proc/PID/comm); none when unreadable or empty.
std::optional<std::string> shortName(pid_t pid, const std::filesystem::path& root = "/");

}  // namespace pellory::platform::net
