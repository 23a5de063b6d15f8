#pragma once
// Which processes of the current user hold which open TCP or UDP sockets, in which states: the
// kernel's socket table joined to each process's socket descriptors by inode. Stateless; any
// thread may call it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "netshared/Connection.h"

namespace pellory::net {

// Where the tables come from: the root of /proc (a fixture tree in tests), whether to ask
// the kernel's sock_diag (else, and when it refuses, /proc/net is read), and whose processes.
struct SocketSource {
    std::filesystem::path root = "/";
    bool useSockDiag = true;
    std::optional<std::uint32_t> uid;  // none: the caller's effective uid
    bool allUsers = false;             // every process whose descriptors can be read (as root)
};

struct SocketTable {
    struct Entry {
        Endpoint local;
        Endpoint remote;  // empty address and port 0 for a listening socket
        FlowState state = FlowState::established;
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    struct Process {
        std::int32_t pid = 0;
        std::string name;           // the kernel's short name; empty when unreadable
        std::string preferredName;  // the first argument's last component, else the short name
        std::string executablePath;
        double startedAt = 0;  // whole seconds since 1970 (the one shared start-time reading)
        std::int32_t parentPID = 0;
        std::optional<std::string> parentName;
        friend bool operator==(const Process&, const Process&) = default;
    };

    using Source = SocketSource;

    using Scan = std::vector<std::pair<Process, std::vector<Entry>>>;

    // The current user's processes with at least one socket in a wanted state, leaving out
    // `excluding`; in the order /proc lists them. A process that exits meanwhile drops out.
    static Scan scan(std::optional<std::int32_t> excluding, const std::set<FlowState>& wanted,
                     const Source& source = {});
    // The wanted sockets of one process, in descriptor order, without the user check.
    static std::vector<Entry> sockets(std::int32_t pid, const std::set<FlowState>& wanted, const Source& source = {});

    struct Visibility {
        int mine = 0, others = 0, unreadable = 0;
        friend bool operator==(const Visibility&, const Visibility&) = default;
    };
    static Visibility visibility(const Source& source = {});

    // The first argument's last component; none when it cannot be read (the short name is then used).
    static std::optional<std::string> argumentZero(std::int32_t pid, const Source& source = {});
    static std::optional<std::string> executableName(std::int32_t pid, const Source& source = {});
    static std::optional<std::string> preferredName(std::int32_t pid, const Source& source = {});
};

}  // namespace pellory::net
