#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "PlatformKit/codeidentity/ExecutableFile.h"
#include "PlatformKit/codeidentity/PeerProcess.h"
#include "PlatformKit/files/Files.h"
#include "PlatformKit/testing/TemporaryHome.h"

namespace pellory::platform {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryHome;

bool isLowerHexDigest(const std::optional<std::string>& digest) {
    return digest && digest->size() == 64 && digest->find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(CodeIdentityDigestTest, FileDigestsMatchKnownValues) {
    TemporaryHome home;
    struct Case {
        std::string contents;
        std::string digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // Spans many reads.
        {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& [contents, digest] : cases) {
        const fs::path file = home.path() / "file";
        testing::writeFixtureFile(file, contents);
        EXPECT_EQ(sha256OfFile(file), digest) << contents.size();
    }
    EXPECT_EQ(sha256OfFile(home.path() / "missing"), std::nullopt);
    EXPECT_EQ(sha256OfFile(home.path()), std::nullopt);
    EXPECT_EQ(sha256OfFile("/dev/zero"), std::nullopt);  // a device would never end
}

TEST(CodeIdentityDigestTest, OwnExecutableDigestIsThatOfItsFile) {
    const auto path = ownExecutablePath();
    ASSERT_TRUE(path);
    EXPECT_TRUE(path->is_absolute());
    EXPECT_TRUE(fs::is_regular_file(*path));
    const auto digest = sha256OfOwnExecutable();
    EXPECT_TRUE(isLowerHexDigest(digest));
    EXPECT_EQ(digest, sha256OfFile(*path));
    EXPECT_EQ(digest, sha256OfExecutable(*path));
}

struct SocketPair {
    int fds[2] = {-1, -1};
    SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0); }
    ~SocketPair() {
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
    }
};

TEST(CodeIdentityPeerTest, ConnectedPeerIsOurUserProcessAndExecutable) {
    SocketPair pair;
    const auto peer = peerOfSocket(pair.fds[0]);
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->uid, ownUserID());
    EXPECT_EQ(peer->uid, ::geteuid());
    EXPECT_EQ(peer->pid, ::getpid());
    EXPECT_EQ(peer->executable, ownExecutablePath());
    // The groups are this process's own: its primary group and every supplementary one.
    std::vector<gid_t> own(static_cast<std::size_t>(::getgroups(0, nullptr)));
    own.resize(static_cast<std::size_t>(std::max(0, ::getgroups(static_cast<int>(own.size()), own.data()))));
    own.push_back(::getegid());
    std::ranges::sort(own);
    own.erase(std::unique(own.begin(), own.end()), own.end());
    auto groups = peer->groups;
    std::ranges::sort(groups);
    EXPECT_EQ(groups, own);
}

// A peer that connected and exited before we looked still reads as the user it was, though its
// process can no longer be inspected.
TEST(CodeIdentityPeerTest, ThePeersUserOutlivesThePeer) {
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // An abstract name: nothing on disk to clean up.
    const std::string name = "pellory-peer-test-" + std::to_string(::getpid());
    std::copy(name.begin(), name.end(), address.sun_path + 1);
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ::_exit(::connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(accepted, 0);
    EXPECT_EQ(peerOfSocket(accepted), std::nullopt);
    EXPECT_EQ(peerUserOfSocket(accepted), std::optional<uid_t>(ownUserID()));
    EXPECT_EQ(peerUserOfSocket(-1), std::nullopt);
    ::close(accepted);
    ::close(listener);
}

TEST(CodeIdentityPeerTest, AnythingButAConnectedSocketHasNoPeer) {
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    EXPECT_EQ(peerOfSocket(pipeFds[0]), std::nullopt);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);

    const int unconnected = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(unconnected, 0);
    EXPECT_EQ(peerOfSocket(unconnected), std::nullopt);
    ::close(unconnected);

    EXPECT_EQ(peerOfSocket(-1), std::nullopt);
}

}  // namespace
}  // namespace pellory::platform
