#pragma once
// Who is on the other end of a Unix-domain socket: the kernel's record of the peer's user and
// process, and the file that process runs.
//
// The kernel records the peer at connect time, and a pid names a process only while it lives:
// once the peer exits, its pid can be given to another process. So take the peer right after
// accepting (or connecting), before reading any request; treat "nothing" as a refusal; read the
// digest and identity of `executable` at once; and never use `pid` later to find or signal the
// process. The executable link is read through a handle on /proc/<pid> that is checked to belong
// to the recorded user, so a process that took over the pid meanwhile as another user is refused.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <vector>

namespace pellory::platform {

struct PeerProcess {
    uid_t uid = 0;  // effective user at connect time
    pid_t pid = 0;
    std::filesystem::path executable;
    // Its primary and supplementary groups at connect time, as the kernel recorded them with the
    // user (SO_PEERGROUPS), so a process that took over the pid cannot lend its own; only the
    // primary group where the kernel keeps no such record.
    std::vector<gid_t> groups;

    friend bool operator==(const PeerProcess&, const PeerProcess&) = default;
};

// The peer of a connected Unix-domain socket; nothing when `fd` is no such socket, the peer's
// process is gone or cannot be inspected, or its /proc entry belongs to another user.
std::optional<PeerProcess> peerOfSocket(int fd);

// Only the user the kernel recorded at connect: still there after the peer exited, so a peer that
// only asked and left is not mistaken for a stranger. Nothing when `fd` is no such socket.
std::optional<uid_t> peerUserOfSocket(int fd);

// The effective user of this process: the user a peer must be.
uid_t ownUserID();

}  // namespace pellory::platform
