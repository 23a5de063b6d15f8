#include "PlatformKit/net/KernelSockets.h"

#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

#include "PlatformKit/net/AddressText.h"

namespace pellory::platform::net {

namespace {

constexpr unsigned tcpEstablishedState = 1;  // TCP_ESTABLISHED, also a connected UDP socket
constexpr unsigned tcpListenState = 10;      // TCP_LISTEN

bool isWildcard(const std::string& address) { return address == "0.0.0.0" || address == "::"; }

// Applies the kind rules shared by both readers; false when the socket is not wanted.
bool classify(KernelSocket& socket, unsigned state, bool isUDP, KernelSocketKinds kinds) {
    if (isWildcard(socket.remoteAddress)) socket.remoteAddress.clear();
    if (isUDP) {
        if (!kinds.udpConnected || socket.remoteAddress.empty() || socket.remotePort == 0) return false;
        socket.kind = KernelSocket::Kind::udpConnected;
        return true;
    }
    if (state == tcpEstablishedState && kinds.tcpEstablished) {
        socket.kind = KernelSocket::Kind::tcpEstablished;
        return true;
    }
    if (state == tcpListenState && kinds.tcpListening) {
        socket.kind = KernelSocket::Kind::tcpListening;
        socket.remoteAddress.clear();
        socket.remotePort = 0;
        return true;
    }
    return false;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

template <class Number>
bool hexNumber(std::string_view text, Number& out) {
    if (text.empty() || text.size() > sizeof(Number) * 2) return false;
    Number value = 0;
    for (char c : text) {
        int digit = hexDigit(c);
        if (digit < 0) return false;
        value = static_cast<Number>((value << 4) | static_cast<Number>(digit));
    }
    out = value;
    return true;
}

// "0100007F:1F90": the address as the kernel's 32-bit words in host order, then the port in hex.
bool procAddress(std::string_view field, bool isIPv6, std::string& address, std::uint16_t& port) {
    const auto colon = field.find(':');
    if (colon == std::string_view::npos) return false;
    const std::string_view hex = field.substr(0, colon);
    if (hex.size() != (isIPv6 ? 32u : 8u) || !hexNumber(field.substr(colon + 1), port)) return false;
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t word = 0; word < hex.size() / 8; ++word) {
        std::uint32_t value = 0;
        if (!hexNumber(hex.substr(word * 8, 8), value)) return false;
        std::memcpy(bytes.data() + word * 4, &value, 4);
    }
    address = addressText(std::span(bytes.data(), isIPv6 ? 16u : 4u));
    return !address.empty();
}

std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

template <class Number>
bool decimal(std::string_view text, Number& out) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc{} && end == text.data() + text.size();
}

std::optional<std::string> readWholeFile(const std::filesystem::path& path, std::size_t limit = 1u << 20) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
        if (text.size() > limit) break;
    }
    ::close(fd);
    return text;
}

std::filesystem::path processFolder(pid_t pid, const std::filesystem::path& root) {
    return root / "proc" / std::to_string(pid);
}

bool dumpFamily(int netlink, std::uint8_t family, std::uint8_t protocol, std::uint32_t states, bool isUDP,
                KernelSocketKinds kinds, std::vector<KernelSocket>& out) {
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.header.nlmsg_seq = 1;
    message.request.sdiag_family = family;
    message.request.sdiag_protocol = protocol;
    message.request.idiag_states = states;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(netlink, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
        return false;
    // On the heap, not thread-local: every thread of the program would carry (and zero) its 64 KB.
    std::vector<std::uint8_t> buffer(65536);
    for (;;) {
        ssize_t length = ::recv(netlink, buffer.data(), buffer.size(), 0);
        if (length < 0 && errno == EINTR) continue;
        if (length <= 0) return false;
        // The NLMSG_* macros cast in the old style; the same walk by hand.
        constexpr std::size_t align = 4;
        constexpr std::size_t headerLength = (sizeof(nlmsghdr) + align - 1) & ~(align - 1);
        const auto total = static_cast<std::size_t>(length);
        std::size_t offset = 0;
        while (offset + sizeof(nlmsghdr) <= total) {
            nlmsghdr header{};
            std::memcpy(&header, buffer.data() + offset, sizeof header);
            if (header.nlmsg_len < headerLength || offset + header.nlmsg_len > total) return false;
            if (header.nlmsg_type == NLMSG_DONE) return true;
            if (header.nlmsg_type == NLMSG_ERROR) return false;
            if (header.nlmsg_type == SOCK_DIAG_BY_FAMILY) {
                const std::span payload(buffer.data() + offset + headerLength, header.nlmsg_len - headerLength);
                if (auto socket = parseDiagMessage(payload, isUDP, kinds)) out.push_back(std::move(*socket));
            }
            offset += (header.nlmsg_len + align - 1) & ~(align - 1);
        }
    }
}

}  // namespace

std::optional<KernelSocket> parseProcNetLine(std::string_view line, bool isIPv6, bool isUDP, KernelSocketKinds kinds) {
    // sl local rem st tx:rx tr:when retrnsmt uid timeout inode ...
    const auto parts = fields(line);
    if (parts.size() < 10 || !parts[0].ends_with(':')) return std::nullopt;
    KernelSocket socket;
    socket.isIPv6 = isIPv6;
    unsigned state = 0;
    if (!procAddress(parts[1], isIPv6, socket.localAddress, socket.localPort) ||
        !procAddress(parts[2], isIPv6, socket.remoteAddress, socket.remotePort) || !hexNumber(parts[3], state) ||
        !decimal(parts[7], socket.uid) || !decimal(parts[9], socket.inode))
        return std::nullopt;
    if (!classify(socket, state, isUDP, kinds)) return std::nullopt;
    return socket;
}

std::optional<KernelSocket> parseDiagMessage(std::span<const std::uint8_t> payload, bool isUDP,
                                             KernelSocketKinds kinds) {
    inet_diag_msg message{};
    if (payload.size() < sizeof message) return std::nullopt;
    std::memcpy(&message, payload.data(), sizeof message);
    if (message.idiag_family != AF_INET && message.idiag_family != AF_INET6) return std::nullopt;
    KernelSocket socket;
    socket.isIPv6 = message.idiag_family == AF_INET6;
    socket.inode = message.idiag_inode;
    socket.uid = message.idiag_uid;
    const std::size_t size = socket.isIPv6 ? 16 : 4;
    socket.localAddress = addressText(std::span(reinterpret_cast<const std::uint8_t*>(message.id.idiag_src), size));
    socket.remoteAddress = addressText(std::span(reinterpret_cast<const std::uint8_t*>(message.id.idiag_dst), size));
    socket.localPort = ntohs(message.id.idiag_sport);
    socket.remotePort = ntohs(message.id.idiag_dport);
    if (!classify(socket, message.idiag_state, isUDP, kinds)) return std::nullopt;
    return socket;
}

std::optional<std::vector<KernelSocket>> diagSockets(KernelSocketKinds kinds) {
    std::vector<KernelSocket> out;
    if (!kinds.any()) return out;
    const int netlink = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (netlink < 0) return std::nullopt;
    std::uint32_t tcpStates = 0;
    if (kinds.tcpEstablished) tcpStates |= 1u << tcpEstablishedState;
    if (kinds.tcpListening) tcpStates |= 1u << tcpListenState;
    bool ok = true;
    for (std::uint8_t family : {std::uint8_t{AF_INET}, std::uint8_t{AF_INET6}}) {
        if (ok && tcpStates != 0) ok = dumpFamily(netlink, family, IPPROTO_TCP, tcpStates, false, kinds, out);
        if (ok && kinds.udpConnected)
            ok = dumpFamily(netlink, family, IPPROTO_UDP, 1u << tcpEstablishedState, true, kinds, out);
    }
    ::close(netlink);
    if (!ok) return std::nullopt;
    return out;
}

ListenerLookup::~ListenerLookup() {
    if (netlink_ >= 0) ::close(netlink_);
}

std::optional<KernelSocket> ListenerLookup::find(std::string_view localAddress, std::uint16_t port) {
    // A zone names the interface, not the address.
    localAddress = localAddress.substr(0, localAddress.find('%'));
    std::array<char, INET6_ADDRSTRLEN> text{};
    if (localAddress.empty() || localAddress.size() >= text.size()) return std::nullopt;
    std::memcpy(text.data(), localAddress.data(), localAddress.size());
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    std::uint8_t family = AF_INET;
    if (::inet_pton(AF_INET, text.data(), message.request.id.idiag_src) != 1) {
        if (::inet_pton(AF_INET6, text.data(), message.request.id.idiag_src) != 1) return std::nullopt;
        family = AF_INET6;
    }
    if (netlink_ < 0) netlink_ = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (netlink_ < 0) return std::nullopt;
    // No peer: the kernel's lookup finds no connection and falls to the listeners, choosing among
    // them as it does for an incoming connection.
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.header.nlmsg_seq = ++sequence_;
    message.request.sdiag_family = family;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = 1u << tcpListenState;
    message.request.id.idiag_sport = htons(port);
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    const auto forget = [this] {
        ::close(netlink_);
        netlink_ = -1;
        return std::nullopt;
    };
    if (::sendto(netlink_, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
        return forget();
    // The kernel answers within the send; a reply to an earlier question that failed half-way is
    // skipped by its sequence number.
    alignas(nlmsghdr) std::array<std::uint8_t, 1024> buffer{};
    for (;;) {
        const ssize_t length = ::recv(netlink_, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (length < 0 && errno == EINTR) continue;
        if (length < static_cast<ssize_t>(sizeof(nlmsghdr))) return forget();
        nlmsghdr header{};
        std::memcpy(&header, buffer.data(), sizeof header);
        constexpr std::size_t headerLength = (sizeof(nlmsghdr) + 3) & ~std::size_t{3};
        if (header.nlmsg_len < headerLength || header.nlmsg_len > static_cast<std::size_t>(length)) return forget();
        if (header.nlmsg_seq != sequence_) continue;
        if (header.nlmsg_type != SOCK_DIAG_BY_FAMILY) return std::nullopt;  // an error: none listens there
        const std::span payload(buffer.data() + headerLength, header.nlmsg_len - headerLength);
        return parseDiagMessage(payload, false, KernelSocketKinds{false, true, false});
    }
}

std::vector<KernelSocket> procNetSockets(KernelSocketKinds kinds, const std::filesystem::path& root) {
    std::vector<KernelSocket> out;
    if (!kinds.any()) return out;
    struct Table {
        const char* name;
        bool isIPv6, isUDP;
    };
    for (const Table& table : {Table{"tcp", false, false}, Table{"tcp6", true, false}, Table{"udp", false, true},
                               Table{"udp6", true, true}}) {
        if (table.isUDP ? !kinds.udpConnected : !(kinds.tcpEstablished || kinds.tcpListening)) continue;
        auto text = readWholeFile(root / "proc" / "net" / table.name, std::size_t{1} << 30);
        if (!text) continue;
        std::string_view rest(*text);
        bool header = true;
        while (!rest.empty()) {
            const auto end = std::min(rest.find('\n'), rest.size());
            const std::string_view line = rest.substr(0, end);
            rest.remove_prefix(std::min(end + 1, rest.size()));
            if (std::exchange(header, false)) continue;
            if (auto socket = parseProcNetLine(line, table.isIPv6, table.isUDP, kinds))
                out.push_back(std::move(*socket));
        }
    }
    return out;
}

std::optional<ProcessStatus> parseProcessStatus(std::string_view text) {
    std::optional<std::uint32_t> uid;
    std::optional<pid_t> parent;
    while (!text.empty()) {
        const auto end = std::min(text.find('\n'), text.size());
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        const auto parts = fields(line);
        if (parts.size() >= 3 && parts[0] == "Uid:") {
            std::uint32_t value = 0;
            if (decimal(parts[2], value)) uid = value;
        } else if (parts.size() >= 2 && parts[0] == "PPid:") {
            pid_t value = 0;
            if (decimal(parts[1], value)) parent = value;
        }
    }
    if (!uid || !parent) return std::nullopt;
    return ProcessStatus{*uid, *parent};
}

std::optional<ProcessStatus> processStatus(pid_t pid, const std::filesystem::path& root) {
    auto text = readWholeFile(processFolder(pid, root) / "status");
    if (!text) return std::nullopt;
    return parseProcessStatus(*text);
}

std::optional<std::string> shortName(pid_t pid, const std::filesystem::path& root) {
    auto text = readWholeFile(processFolder(pid, root) / "comm");
    if (!text) return std::nullopt;
    if (!text->empty() && text->back() == '\n') text->pop_back();
    if (text->empty()) return std::nullopt;
    return text;
}

}  // namespace pellory::platform::net
