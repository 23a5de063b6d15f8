#include "netshared/SocketTable.h"

#include <algorithm>
#include <unordered_map>

#include "PlatformKit/net/KernelSockets.h"
#include "PlatformKit/process/ProcessStartTime.h"
#include "PlatformKit/process/ProcessTable.h"
#include "netshared/ProcessIdentity.h"

namespace pellory::net {

namespace {

using platform::net::KernelSocket;

platform::net::KernelSocketKinds kindsFor(const std::set<FlowState>& wanted) {
    return {wanted.contains(FlowState::established), wanted.contains(FlowState::listening),
            wanted.contains(FlowState::datagram)};
}

SocketTable::Entry entryOf(const KernelSocket& socket) {
    const FlowState state = socket.kind == KernelSocket::Kind::tcpEstablished ? FlowState::established
                            : socket.kind == KernelSocket::Kind::tcpListening ? FlowState::listening
                                                                              : FlowState::datagram;
    return {{socket.localAddress, socket.localPort, socket.isIPv6},
            {socket.remoteAddress, socket.remotePort, socket.isIPv6},
            state};
}

using ByInode = std::unordered_map<std::uint64_t, SocketTable::Entry>;

ByInode kernelTable(const std::set<FlowState>& wanted, const SocketTable::Source& source) {
    const auto kinds = kindsFor(wanted);
    std::optional<std::vector<KernelSocket>> sockets;
    if (source.useSockDiag) sockets = platform::net::diagSockets(kinds);
    if (!sockets) sockets = platform::net::procNetSockets(kinds, source.root);
    ByInode table;
    table.reserve(sockets->size());
    for (const auto& socket : *sockets)
        if (socket.inode != 0) table.emplace(socket.inode, entryOf(socket));
    return table;
}

std::vector<SocketTable::Entry> entriesOf(std::int32_t pid, const ByInode& table, const SocketTable::Source& source) {
    std::vector<SocketTable::Entry> entries;
    if (table.empty()) return entries;
    for (std::uint64_t inode : platform::socketInodes(pid, source.root)) {
        auto it = table.find(inode);
        if (it == table.end()) continue;
        if (std::find(entries.begin(), entries.end(), it->second) == entries.end()) entries.push_back(it->second);
    }
    return entries;
}

}  // namespace

SocketTable::Scan SocketTable::scan(std::optional<std::int32_t> excluding, const std::set<FlowState>& wanted,
                                    const Source& source) {
    Scan result;
    if (wanted.empty()) return result;
    const std::uint32_t uid = source.uid.value_or(platform::currentUserId());
    const ByInode table = kernelTable(wanted, source);
    if (table.empty()) return result;
    for (pid_t pid : platform::listProcesses(source.root)) {
        if (excluding && pid == *excluding) continue;
        auto entries = entriesOf(pid, table, source);
        if (entries.empty()) continue;
        // Read after the descriptors: a process gone by now drops out here.
        const auto status = platform::net::processStatus(pid, source.root);
        const auto started = platform::processStartTime(pid, source.root);
        if (!status || !started || (!source.allUsers && status->effectiveUid != uid)) continue;
        Process process;
        process.pid = pid;
        process.name = platform::net::shortName(pid, source.root).value_or("");
        process.executablePath = platform::executablePath(pid, source.root);
        process.preferredName = argumentZero(pid, source).value_or(process.name);
        process.startedAt = static_cast<double>(*started);
        process.parentPID = status->parentPID;
        process.parentName = platform::net::shortName(status->parentPID, source.root);
        result.emplace_back(std::move(process), std::move(entries));
    }
    return result;
}

std::vector<SocketTable::Entry> SocketTable::sockets(std::int32_t pid, const std::set<FlowState>& wanted,
                                                     const Source& source) {
    if (wanted.empty()) return {};
    return entriesOf(pid, kernelTable(wanted, source), source);
}

SocketTable::Visibility SocketTable::visibility(const Source& source) {
    Visibility visibility;
    const std::uint32_t uid = source.uid.value_or(platform::currentUserId());
    for (pid_t pid : platform::listProcesses(source.root)) {
        const auto status = platform::net::processStatus(pid, source.root);
        if (!status)
            ++visibility.unreadable;
        else if (status->effectiveUid == uid)
            ++visibility.mine;
        else
            ++visibility.others;
    }
    return visibility;
}

std::optional<std::string> SocketTable::argumentZero(std::int32_t pid, const Source& source) {
    auto argument = platform::firstArgument(pid, source.root);
    if (!argument) return std::nullopt;
    return ProcessIdentity::lastComponent(*argument);
}

std::optional<std::string> SocketTable::executableName(std::int32_t pid, const Source& source) {
    return platform::net::shortName(pid, source.root);
}

std::optional<std::string> SocketTable::preferredName(std::int32_t pid, const Source& source) {
    if (auto argument = argumentZero(pid, source)) return argument;
    return executableName(pid, source);
}

}  // namespace pellory::net
