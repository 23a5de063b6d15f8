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

#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace pellory::platform {

// The peer's executable as opened once through its /proc entry, with what identifies the file's
// contents: a check reads this and never the path again, so a file swapped in meanwhile is not read.
struct OpenedExecutable {
    int fd = -1;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    explicit OpenedExecutable(int descriptor) : fd(descriptor) {}
    ~OpenedExecutable();
    OpenedExecutable(const OpenedExecutable&) = delete;
    OpenedExecutable& operator=(const OpenedExecutable&) = delete;
    // A path that reads the open file itself.
    std::filesystem::path path() const;
};

struct PeerProcess {
    uid_t uid = 0;  // effective user at connect time
    pid_t pid = 0;
    std::filesystem::path executable;
    // Its primary and supplementary groups at connect time, as the kernel recorded them with the
    // user (SO_PEERGROUPS), so a process that took over the pid cannot lend its own; only the
    // primary group where the kernel keeps no such record.
    std::vector<gid_t> groups;
    // Nothing when the executable could not be opened (another user's process, to a client).
    std::shared_ptr<const OpenedExecutable> opened;

    // The same process: the handle on its file is not part of who it is.
    friend bool operator==(const PeerProcess& a, const PeerProcess& b) {
        return a.uid == b.uid && a.pid == b.pid && a.executable == b.executable && a.groups == b.groups;
    }
};

// The peer of a connected Unix-domain socket; nothing when `fd` is no such socket, the peer's
// process is gone or cannot be inspected, or its /proc entry belongs to another user.
std::optional<PeerProcess> peerOfSocket(int fd);

// Only the user the kernel recorded at connect: still there after the peer exited, so a peer that
// only asked and left is not mistaken for a stranger. Nothing when `fd` is no such socket.
std::optional<uid_t> peerUserOfSocket(int fd);
// The groups the kernel recorded with that user, primary first when it kept no full record; none
// when `fd` is no such socket.
std::vector<gid_t> peerGroupsOfSocket(int fd);

// The effective user of this process: the user a peer must be.
uid_t ownUserID();

}  // namespace pellory::platform
