#include "PlatformKit/process/ProcessTable.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

#include "PlatformKit/process/PidSignal.h"
#include "PlatformKit/process/ProcessFolder.h"
#include "PlatformKit/process/ProcessStartTime.h"
#include "PlatformKit/testing/TemporaryHome.h"

namespace pellory::platform {
namespace {

using testing::writeFixtureFile;

TEST(ProcessTable, ListeningSocketsAreTheRowsInStateListenWithTheirPortAndInode) {
    const std::string table =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:0BB8 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 4711 1 0\n"
        "   1: 0100007F:0BB9 0100007F:D431 01 00000000:00000000 00:00000000 00000000  1000        0 4712 1 0\n"
        "   2: 00000000:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 0 1 0\n"
        "   3: 00000000:ZZZZ 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 9 1 0\n"
        "   4: 00000000:1F90 00000000:0000 0A truncated\n";
    EXPECT_EQ(parseListeningSockets(table), (std::vector<ListeningSocket>{{4711, 3000}}));

    const std::string six =
        "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
        "tm->when retrnsmt   uid  timeout inode\n"
        "   0: 00000000000000000000000001000000:0BB8 00000000000000000000000000000000:0000 0A 00000000:00000000 "
        "00:00000000 00000000  1000        0 5150 1 0\n";
    EXPECT_EQ(parseListeningSockets(six), (std::vector<ListeningSocket>{{5150, 3000}}));
}

TEST(ProcessTable, FixtureTreeReadings) {
    testing::TemporaryHome root;
    const auto proc = root.path() / "proc";
    writeFixtureFile(proc / "42" / "stat", "42 (odd) name (x)) S 7 42 42 0 -1\n");
    writeFixtureFile(proc / "42" / "cmdline", std::string("/usr/bin/node\0server.js\0", 24));
    writeFixtureFile(proc / "42" / "cgroup",
                     "1:name=systemd:/x\n0::/user.slice/user@1000.service/app.slice/dev.service\n");
    writeFixtureFile(proc / "42" / "statm", "5000 1200 200 10 0 900 0\n");
    writeFixtureFile(proc / "42" / "smaps_rollup",
                     "00400000-7fff [rollup]\nRss:  9000 kB\nAnonymous:   3000 kB\nSwap:  24 kB\n");
    std::filesystem::create_symlink("/opt/tool/bin/tool (deleted)", proc / "42" / "exe");
    writeFixtureFile(proc / "43" / "cmdline", "");
    writeFixtureFile(proc / "self" / "stat", "");
    writeFixtureFile(proc / "meminfo", "");

    EXPECT_EQ(listProcesses(root.path()), (std::vector<pid_t>{42, 43}));
    EXPECT_EQ(parentProcessId(42, root.path()), 7);
    EXPECT_EQ(firstArgument(42, root.path()), "/usr/bin/node");
    EXPECT_FALSE(firstArgument(43, root.path()));
    EXPECT_EQ(controlGroup(42, root.path()), "/user.slice/user@1000.service/app.slice/dev.service");
    EXPECT_EQ(executablePath(42, root.path()), "/opt/tool/bin/tool");
    EXPECT_EQ(executablePath(43, root.path()), "");
    const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    EXPECT_EQ(privateResidentBytes(42, root.path()), 1000 * page);
    EXPECT_EQ(residentBytes(42, root.path()), 1200 * page);
    EXPECT_FALSE(residentBytes(43, root.path()));
    EXPECT_EQ(anonymousFootprint(42, root.path()), (3000u + 24u) * 1024);
    EXPECT_FALSE(anonymousFootprint(43, root.path()));
    EXPECT_FALSE(parentProcessId(99, root.path()));
}

// A reader of the first argument stops reading once it has its end: each read of a live process's
// arguments reaches into that process's memory.
TEST(ProcessFolder, AReadGivenAnEndStopsAtTheReadThatBringsIt) {
    testing::TemporaryHome root;
    const std::string longArguments = "tool" + std::string(1, '\0') + std::string(12000, 'a');
    const std::string lateEnd = std::string(5000, 'b') + std::string(1, '\0') + std::string(5000, 'c');
    const struct {
        std::string text;
        std::size_t limit;
        std::optional<char> end;
        std::size_t read;  // bytes read
    } cases[] = {
        {longArguments, 65536, std::nullopt, longArguments.size()},
        {longArguments, 65536, '\0', 4096},           // the first read holds the end
        {lateEnd, 65536, '\0', 8192},                 // the second does
        {std::string(9000, 'd'), 65536, '\0', 9000},  // none does: all of it, up to the limit
        {std::string(9000, 'd'), 5000, '\0', 5000},
    };
    for (const auto& c : cases) {
        writeFixtureFile(root.path() / "proc" / "42" / "cmdline", c.text);
        const auto folder = ProcessFolder::open(42, root.path());
        ASSERT_TRUE(folder);
        const auto text = folder->read("cmdline", c.limit, c.end);
        ASSERT_TRUE(text);
        EXPECT_EQ(*text, c.text.substr(0, c.read)) << c.text.substr(0, 8) << " limit " << c.limit;
    }
}

TEST(ProcessTable, FindsThisProcesssListeningSocketThroughItsDescriptors) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(fd, 4), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const auto port = ntohs(address.sin_port);

    const auto listening = listeningTcpSockets();
    const auto mine = socketInodes(currentProcessId());
    const auto found = std::find_if(listening.begin(), listening.end(), [&](const ListeningSocket& socket) {
        return socket.port == port && std::find(mine.begin(), mine.end(), socket.inode) != mine.end();
    });
    EXPECT_NE(found, listening.end());
    EXPECT_EQ(processOwner(currentProcessId()), currentUserId());
    ::close(fd);
}

TEST(PidSignal, SignalsOnlyTheProcessWithTheExpectedStartTime) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    const auto started = processStartTime(child);
    ASSERT_TRUE(started);

    EXPECT_EQ(signalProcess(child, *started + 1, SIGTERM), ESRCH);  // not the process we saw
    EXPECT_EQ(signalProcess(child, *started, 0), 0);
    EXPECT_EQ(signalProcess(child, *started, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_EQ(signalProcess(child, *started, 0), ESRCH);
    EXPECT_EQ(signalProcess(-1, 0, 0), ESRCH);
}

}  // namespace
}  // namespace pellory::platform
