// The owner of the socket listening where an accepted connection arrived: the kernel's answers
// are scripted and the descriptors are fixture trees of /proc, so a listener can close, a port
// be taken by another program and a pid be used again between two connections. The kernel's own
// lookup is asked of live sockets.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/testing/TemporaryHome.h"
#include "netfilter/ListenerOwners.h"

namespace pellory::net {
namespace {

namespace fs = std::filesystem;
using platform::net::KernelSocket;

class ListenerOwnersTest : public ::testing::Test {
protected:
    platform::ManualMainLoop loop;  // the clock that bounds how long a listener is trusted
    platform::testing::TemporaryHome home;
    fs::path root = home.path() / "root";
    std::map<std::uint16_t, KernelSocket> listening;  // what the kernel names, by port
    int kernelAsked = 0;
    int tableRead = 0;
    ListenerOwners owners{root,
                          [this](std::string_view, std::uint16_t port) -> std::optional<KernelSocket> {
                              ++kernelAsked;
                              const auto found = listening.find(port);
                              if (found == listening.end()) return std::nullopt;
                              return found->second;
                          },
                          [this] {
                              ++tableRead;
                              return std::vector<KernelSocket>{};
                          }};

    void SetUp() override { fs::create_directories(root / "proc"); }
    void listen(std::uint16_t port, std::uint64_t inode, std::uint32_t uid) {
        KernelSocket socket;
        socket.kind = KernelSocket::Kind::tcpListening;
        socket.inode = inode;
        socket.uid = uid;
        socket.localAddress = "127.0.0.1";
        socket.localPort = port;
        listening[port] = socket;
    }
    // The process holds `inode` at descriptor `fd`, beside a few other descriptors.
    void hold(int pid, int fd, std::uint64_t inode) {
        const fs::path folder = root / "proc" / std::to_string(pid) / "fd";
        fs::create_directories(folder);
        if (!fs::exists(folder / "0", error)) fs::create_symlink("/dev/null", folder / "0");
        fs::remove(folder / std::to_string(fd));
        fs::create_symlink("socket:[" + std::to_string(inode) + "]", folder / std::to_string(fd));
    }
    void close(int pid, int fd) { fs::remove(root / "proc" / std::to_string(pid) / "fd" / std::to_string(fd)); }
    void end(int pid) { fs::remove_all(root / "proc" / std::to_string(pid)); }
    ListenerOwners::Owner find(std::uint16_t port) { return owners.find("127.0.0.1", port); }

    std::error_code error;
};

// A listener shared by a parent and the child it forked belongs to the one that called listen,
// which the kernel names; a likely holder that does not hold it is passed over for the one that does.
TEST_F(ListenerOwnersTest, TheProcessThatCalledListenIsLookedAtFirst) {
    listen(8080, 500, 1000);
    hold(10, 3, 500);
    hold(20, 3, 500);
    EXPECT_EQ(owners.find("127.0.0.1", 8080, std::nullopt, 20), (ListenerOwners::Owner{20, 1000}));
    listen(8081, 600, 1000);
    hold(30, 5, 600);
    EXPECT_EQ(owners.find("127.0.0.1", 8081, std::nullopt, 20), (ListenerOwners::Owner{30, 1000}))
        << "the likely holder holds another socket";
    EXPECT_EQ(owners.find("127.0.0.1", 8082, std::nullopt, 20), ListenerOwners::Owner{}) << "nothing listens there";
}

TEST_F(ListenerOwnersTest, AListenersOwnerIsTrustedOnlyWhileItStillHoldsThatSocket) {
    listen(8080, 500, 1000);
    hold(10, 3, 500);
    hold(11, 4, 900);
    EXPECT_EQ(find(8080), (ListenerOwners::Owner{10, 1000}));
    // The next connections are named from what was found, without asking the kernel again.
    EXPECT_EQ(find(8080), (ListenerOwners::Owner{10, 1000}));
    EXPECT_EQ(kernelAsked, 1);

    // The listener closes and another program's listener takes the port.
    close(10, 3);
    listen(8080, 501, 1001);
    hold(20, 5, 501);
    EXPECT_EQ(find(8080), (ListenerOwners::Owner{20, 1001}));

    // Its owner ends and its pid goes to a program holding another socket at the same descriptor,
    // while the listener lives on in a child that inherited it.
    end(20);
    hold(20, 5, 777);
    hold(30, 5, 501);
    EXPECT_EQ(find(8080), (ListenerOwners::Owner{30, 1001}));

    // The listener is gone and nothing else listens there: no owner and no user.
    listening.clear();
    close(30, 5);
    EXPECT_EQ(find(8080), ListenerOwners::Owner{});
    EXPECT_EQ(tableRead, 1);  // the kernel named none, so the whole table was looked through
}

TEST_F(ListenerOwnersTest, AListenerOpenedBesideARememberedOneIsSeenOnceTheSecondIsOver) {
    listen(8080, 500, 1000);
    hold(10, 3, 500);
    EXPECT_EQ(find(8080).pid, 10);
    // A second program listens on the same port (its own address, or the port shared); the
    // kernel hands it the connections now, while the first still holds its socket.
    listen(8080, 502, 1002);
    hold(40, 6, 502);
    loop.advance(platform::seconds(ListenerOwners::listenerTrustedFor / 2));
    EXPECT_EQ(find(8080).pid, 10);
    loop.advance(platform::seconds(ListenerOwners::listenerTrustedFor / 2));
    EXPECT_EQ(find(8080), (ListenerOwners::Owner{40, 1002}));
}

// With the kernel's count of listen calls on the port, a listen call means the kernel is asked at
// once, and the holder's descriptor is read again after a quarter second without one; while the
// count stands, the kernel is not asked again, however long the listener has been trusted.
TEST_F(ListenerOwnersTest, ACountedPortAsksTheKernelAtTheNextListenAndChecksItsHolderEveryQuarterSecond) {
    listen(8080, 500, 1000);
    hold(10, 3, 500);
    EXPECT_EQ(owners.find("127.0.0.1", 8080, 1), (ListenerOwners::Owner{10, 1000}));
    for (int second = 0; second < 3; ++second) {
        loop.advance(platform::seconds(ListenerOwners::listenerTrustedFor));
        EXPECT_EQ(owners.find("127.0.0.1", 8080, 1), (ListenerOwners::Owner{10, 1000}));
    }
    EXPECT_EQ(kernelAsked, 1) << "no listen call on the port since";
    // A second program listens on the port while the first still holds its socket.
    listen(8080, 502, 1002);
    hold(40, 6, 502);
    EXPECT_EQ(owners.find("127.0.0.1", 8080, 2), (ListenerOwners::Owner{40, 1002}));
    // Its holder hands the socket to a child and ends: no listen call.
    end(40);
    hold(41, 6, 502);
    loop.advance(platform::seconds(ListenerOwners::stampedHolderTrustedFor));
    EXPECT_EQ(owners.find("127.0.0.1", 8080, 2), (ListenerOwners::Owner{41, 1002}));
}

TEST_F(ListenerOwnersTest, AListenerWithoutAProcessFoundStillGivesItsUserAndIsAskedAgain) {
    listen(8080, 500, 1000);
    EXPECT_EQ(find(8080), (ListenerOwners::Owner{0, 1000}));
    hold(10, 3, 500);
    EXPECT_EQ(find(8080), (ListenerOwners::Owner{10, 1000}));
}

// The kernel's lookup, asked of live sockets: it names the one listener a connection goes to.
class ListenerLookupTest : public ::testing::Test {
protected:
    std::vector<int> descriptors;

    void TearDown() override {
        for (const int descriptor : descriptors) ::close(descriptor);
    }
    // A listener on the loopback address, or on the IPv6 wildcard taking IPv4 too; its port.
    std::uint16_t listenOn(bool dualStackWildcard) {
        const int descriptor = socket(dualStackWildcard ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (descriptor < 0) return 0;
        descriptors.push_back(descriptor);
        sockaddr_storage address{};
        socklen_t length = 0;
        if (dualStackWildcard) {
            const int off = 0;
            if (setsockopt(descriptor, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0) return 0;
            reinterpret_cast<sockaddr_in6*>(&address)->sin6_family = AF_INET6;
            length = sizeof(sockaddr_in6);
        } else {
            auto* four = reinterpret_cast<sockaddr_in*>(&address);
            four->sin_family = AF_INET;
            four->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            length = sizeof(sockaddr_in);
        }
        if (bind(descriptor, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
            ::listen(descriptor, 4) != 0 ||
            getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return 0;
        return ntohs(dualStackWildcard ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                       : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    }
    static std::uint64_t inodeOf(int descriptor) {
        struct stat info {};
        return fstat(descriptor, &info) == 0 ? static_cast<std::uint64_t>(info.st_ino) : 0;
    }
};

TEST_F(ListenerLookupTest, NamesTheListenerWhereTheConnectionArrivesAndNoneOnceItCloses) {
    const std::uint16_t loopbackPort = listenOn(false);
    const std::uint16_t dualPort = listenOn(true);
    ASSERT_NE(loopbackPort, 0) << std::strerror(errno);
    ASSERT_NE(dualPort, 0) << std::strerror(errno);
    platform::net::ListenerLookup lookup;

    const auto loopback = lookup.find("127.0.0.1", loopbackPort);
    ASSERT_TRUE(loopback);
    EXPECT_EQ(loopback->inode, inodeOf(descriptors[0]));
    EXPECT_EQ(loopback->uid, geteuid());
    EXPECT_EQ(loopback->localPort, loopbackPort);
    // Nothing listens on that port for another address.
    EXPECT_FALSE(lookup.find("::1", loopbackPort));
    // The dual-stack listener takes connections to either family's addresses.
    for (const char* address : {"127.0.0.1", "::1"}) {
        const auto dual = lookup.find(address, dualPort);
        ASSERT_TRUE(dual) << address;
        EXPECT_EQ(dual->inode, inodeOf(descriptors[1])) << address;
    }
    EXPECT_FALSE(lookup.find("not an address", loopbackPort));

    for (const int descriptor : std::exchange(descriptors, {})) ::close(descriptor);
    EXPECT_FALSE(lookup.find("127.0.0.1", loopbackPort));
    EXPECT_FALSE(lookup.find("127.0.0.1", dualPort));
}

}  // namespace
}  // namespace pellory::net
