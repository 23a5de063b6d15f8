#include "PlatformKit/codeidentity/PeerProcess.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

namespace pellory::platform {
namespace {

struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

std::optional<std::filesystem::path> linkTarget(int folder, const char* name) {
    std::vector<char> buffer(256);
    // Paths longer than this are not worth following.
    constexpr std::size_t limit = 64 * 1024;
    for (;;) {
        const ssize_t n = ::readlinkat(folder, name, buffer.data(), buffer.size());
        if (n <= 0) return std::nullopt;
        if (static_cast<std::size_t>(n) < buffer.size()) return std::filesystem::path(std::string(buffer.data(), n));
        if (buffer.size() >= limit) return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
}

std::vector<gid_t> peerGroupsOf(int fd, gid_t primary) {
    std::vector<gid_t> groups(64);
    for (;;) {
        auto length = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &length) == 0) {
            groups.resize(length / sizeof(gid_t));
            break;
        }
        // The kernel says how much room the list needs.
        if (errno != ERANGE || length <= groups.size() * sizeof(gid_t)) {
            groups.clear();
            break;
        }
        groups.resize(length / sizeof(gid_t));
    }
    if (std::find(groups.begin(), groups.end(), primary) == groups.end()) groups.insert(groups.begin(), primary);
    return groups;
}

}  // namespace

OpenedExecutable::~OpenedExecutable() {
    if (fd >= 0) ::close(fd);
}

std::filesystem::path OpenedExecutable::path() const { return "/proc/self/fd/" + std::to_string(fd); }

std::optional<PeerProcess> peerOfSocket(int fd) {
    struct ucred credentials {};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof credentials)
        return std::nullopt;
    if (credentials.pid <= 0) return std::nullopt;

    // The folder handle stays bound to the process it was opened for: if that process exits,
    // reads through it fail instead of reaching a newcomer with the same pid.
    const std::string folderPath = "/proc/" + std::to_string(credentials.pid);
    const Descriptor folder{::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (folder.fd < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(folder.fd, &info) != 0 || info.st_uid != credentials.uid) return std::nullopt;

    auto executable = linkTarget(folder.fd, "exe");
    if (!executable) return std::nullopt;
    PeerProcess peer{credentials.uid, credentials.pid, std::move(*executable), peerGroupsOf(fd, credentials.gid), {}};
    // Opened through the same handle, so it is the recorded process's file whatever its path holds now.
    if (const int exe = ::openat(folder.fd, "exe", O_RDONLY | O_CLOEXEC); exe >= 0) {
        auto opened = std::make_shared<OpenedExecutable>(exe);
        struct stat file {};
        if (::fstat(exe, &file) == 0 && S_ISREG(file.st_mode)) {
            opened->device = file.st_dev;
            opened->inode = file.st_ino;
            opened->size = file.st_size;
            opened->modified = file.st_mtim;
            opened->changed = file.st_ctim;
            peer.opened = std::move(opened);
        }
    }
    return peer;
}

std::optional<uid_t> peerUserOfSocket(int fd) {
    struct ucred credentials {};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof credentials)
        return std::nullopt;
    return credentials.uid;
}

std::vector<gid_t> peerGroupsOfSocket(int fd) {
    struct ucred credentials {};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof credentials)
        return {};
    return peerGroupsOf(fd, credentials.gid);
}

uid_t ownUserID() { return ::geteuid(); }

}  // namespace pellory::platform
