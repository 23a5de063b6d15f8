// The filter as a program: the test host started as a child over the machine's live socket
// table, its readiness line awaited, and the program's flow source as its client.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <bpf/bpf.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "NetKit/ExtensionFlowSource.h"
#include "NetKit/FlowMonitor.h"
#include "PlatformKit/codeidentity/ExecutableFile.h"
#include "PlatformKit/codeidentity/PeerProcess.h"
#include "PlatformKit/net/ConnectionHook.h"
#include "PlatformKit/testing/LoopbackConnections.h"
#include "PlatformKit/testing/OtherUser.h"
#include "PlatformKit/testing/RunningProcess.h"
#include "PlatformKit/testing/TemporaryHome.h"
#include "signing/CodeIdentity.h"

namespace pellory::net {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::testing::RunningProcess;

// What the source handed over, awaited with a generous bound.
struct Received {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Flow> latest;
    int batches = 0;
    std::optional<std::string> failure;

    void connect(ExtensionFlowSource& source) {
        source.setOnFlows([this](std::vector<Flow> flows) {
            std::lock_guard lock(mutex);
            latest = std::move(flows);
            ++batches;
            changed.notify_all();
        });
        source.setOnFailure([this](std::string why) {
            std::lock_guard lock(mutex);
            failure = std::move(why);
            changed.notify_all();
        });
    }
    template <class Predicate>
    bool waitFor(Predicate done) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 60s, [&] { return done(*this); });
    }
};

class NetFilterProgram : public ::testing::Test {
protected:
    platform::testing::TemporaryHome home;
    fs::path folder = home.path() / "run";

    void SetUp() override {
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms::owner_all);
    }
    static fs::path self() { return platform::ownExecutablePath().value_or(fs::path{}); }
    std::unique_ptr<RunningProcess> host(const fs::path& client, std::vector<std::string> extra = {},
                                         std::map<std::string, std::string> environment = {}) {
        std::vector<std::string> arguments{folder.string(), client.string()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return std::make_unique<RunningProcess>(PELLORY_NET_FILTER_TEST_HOST, arguments, environment);
    }
    ExtensionFlowSource::Link link() const {
        ExtensionFlowSource::Link link;
        link.socketPath = folder / "netfilter.sock";
        link.team = "TESTTEAM01";
        link.filterDigest = CodeIdentity::cdHash(PELLORY_NET_FILTER_TEST_HOST);
        link.filterUser = platform::ownUserID();
        return link;
    }
};

TEST_F(NetFilterProgram, TheProgramReceivesNewLoopbackConnectionsWithTheProcessThatOpenedThem) {
    auto filter = host(self());
    ASSERT_TRUE(filter->waitForOutput("The network filter listens at")) << filter->standardError();

    ExtensionFlowSource source(1, link());
    Received received;
    received.connect(source);
    ASSERT_TRUE(source.start());
    ASSERT_TRUE(received.waitFor([](Received& r) { return r.batches > 0; })) << filter->standardOutput();

    auto connections = platform::testing::LoopbackConnections::open(2);
    ASSERT_TRUE(connections) << connections.error();
    const std::uint16_t port = connections->port();
    const auto mine = [&](const Flow& flow) {
        return flow.pid == getpid() && flow.remote.address == "127.0.0.1" && flow.remote.port == port;
    };
    ASSERT_TRUE(received.waitFor([&](Received& r) { return std::ranges::count_if(r.latest, mine) == 2; }))
        << filter->standardOutput();
    std::lock_guard lock(received.mutex);
    for (const auto& flow : received.latest) {
        if (!mine(flow)) continue;
        EXPECT_EQ(flow.executablePath, self().string());
        EXPECT_EQ(flow.state, FlowState::established);
        EXPECT_FALSE(flow.local.isIPv6);
        EXPECT_GT(flow.processStartedAt, 0);
        EXPECT_EQ(flow.firstSeen, flow.lastSeen);
    }
    EXPECT_EQ(received.failure, std::nullopt);
}

TEST_F(NetFilterProgram, KillingTheFilterMakesTheSourceReportTheLoss) {
    auto filter = host(self());
    ASSERT_TRUE(filter->waitForOutput("The network filter listens at")) << filter->standardError();
    ExtensionFlowSource source(1, link());
    Received received;
    received.connect(source);
    ASSERT_TRUE(source.start());
    ASSERT_TRUE(received.waitFor([](Received& r) { return r.batches > 0; }));

    filter->signal(SIGKILL);
    ASSERT_TRUE(filter->waitForExit());
    ASSERT_TRUE(received.waitFor([](Received& r) { return r.failure.has_value(); }));
    EXPECT_EQ(*received.failure, "The network filter stopped answering, so connections are no longer seen live.");
    EXPECT_FALSE(source.isRunning());
}

TEST_F(NetFilterProgram, AFilterThatServesAnotherProgramRefusesThisOne) {
    // The filter serves only its own executable here, so this test is a foreign client.
    auto filter = host(PELLORY_NET_FILTER_TEST_HOST);
    ASSERT_TRUE(filter->waitForOutput("The network filter listens at")) << filter->standardError();
    ExtensionFlowSource source(1, link());
    Received received;
    received.connect(source);
    ASSERT_TRUE(source.start());
    ASSERT_TRUE(received.waitFor([](Received& r) { return r.failure.has_value(); }));
    EXPECT_EQ(received.batches, 0);
    EXPECT_TRUE(filter->waitForOutput("was refused"));
}

TEST_F(NetFilterProgram, TheSourceRefusesAFilterItDoesNotPin) {
    auto filter = host(self());
    ASSERT_TRUE(filter->waitForOutput("The network filter listens at")) << filter->standardError();
    auto other = link();
    other.filterDigest = platform::sha256OfOwnExecutable();
    ExtensionFlowSource source(1, other);
    Received received;
    received.connect(source);
    ASSERT_TRUE(source.start());
    ASSERT_TRUE(received.waitFor([](Received& r) { return r.failure.has_value(); }));
    EXPECT_EQ(*received.failure,
              "The network filter on this computer could not be trusted, so Pellory stopped "
              "reading from it.");
    EXPECT_EQ(received.batches, 0);
}

// Builds from source carry no team: both ends then pin each other by digest alone.
TEST_F(NetFilterProgram, WithoutTeamsBothEndsPinByDigestAndAQuitSignalEndsTheFilterCleanly) {
    auto filter = host(self(), {"--no-team"});
    ASSERT_TRUE(filter->waitForOutput("The network filter listens at")) << filter->standardError();

    auto teamless = link();
    teamless.team.reset();
    ExtensionFlowSource source(1, teamless);
    Received received;
    received.connect(source);
    ASSERT_TRUE(source.start());
    ASSERT_TRUE(received.waitFor([](Received& r) { return r.batches > 0; })) << filter->standardOutput();
    source.stop();

    filter->signal(SIGTERM);
    ASSERT_TRUE(filter->waitForOutput("The network filter exits."));
    const auto exit = filter->waitForExit();
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->status, 0);
}

// A user's own client learns nothing of another user's connections: the test client runs the
// program's flow source as a user made for the test (the kernel's record of the user is all the
// filter reads, so no account is needed), while this test, as root, holds connections of its own.
TEST_F(NetFilterProgram, AnotherUsersClientIsGivenOnlyItsOwnUsersFlows) {
    if (!platform::testing::canBecomeAnotherUser())
        GTEST_SKIP() << "Only root can run a client as another user, so this test needs to run as root.";
    constexpr std::uint32_t testUser = 3'999'999'977;  // no account and no process has it
    // The other user must reach the socket.
    fs::permissions(home.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    auto filter = host(PELLORY_NET_FILTER_TEST_CLIENT);
    ASSERT_TRUE(filter->waitForOutput("The network filter listens at")) << filter->standardError();
    // Opened after the filter's baseline and before the client's own, so the filter has recorded
    // these by the time the client is given its connection.
    auto roots = platform::testing::LoopbackConnections::open(2);
    ASSERT_TRUE(roots) << roots.error();

    RunningProcess client(
        PELLORY_NET_FILTER_TEST_CLIENT,
        {(folder / "netfilter.sock").string(), std::to_string(testUser), PELLORY_NET_FILTER_TEST_HOST}, {});
    ASSERT_TRUE(client.waitForOutput("done")) << client.standardError() << filter->standardOutput();
    const auto exit = client.waitForExit();
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->status, 0) << client.standardError();

    std::istringstream lines(client.standardOutput());
    std::string word;
    std::int64_t clientPID = 0, clientPort = 0;
    std::vector<std::array<std::int64_t, 3>> given;
    std::string reach;
    while (lines >> word) {
        if (word == "connected") lines >> clientPID >> clientPort;
        if (word == "reach") lines >> reach;
        if (word == "flow") {
            std::array<std::int64_t, 3> flow{};
            lines >> flow[0] >> flow[1] >> flow[2];
            given.push_back(flow);
        }
    }
    ASSERT_GT(clientPID, 0) << client.standardOutput();
    // The hello told it so, for the program to say.
    EXPECT_EQ(reach, "ownUser") << client.standardOutput();
    // Its own connection, both ends, and nothing of root's.
    EXPECT_TRUE(std::ranges::any_of(given, [&](const auto& f) { return f[2] == clientPort; }))
        << client.standardOutput();
    for (const auto& [pid, localPort, remotePort] : given) {
        EXPECT_EQ(pid, clientPID) << client.standardOutput();
        EXPECT_NE(remotePort, roots->port());
        EXPECT_NE(localPort, roots->port());
    }
}

// The kernel's ids of the programs a filter's log names ("(programs 12 13 14)").
std::vector<std::uint32_t> hookProgramIDs(const std::string& log) {
    std::vector<std::uint32_t> ids;
    const auto start = log.find("(programs ");
    if (start == std::string::npos) return ids;
    std::istringstream numbers(log.substr(start + 10, log.find(')', start) - start - 10));
    for (std::uint32_t id = 0; numbers >> id;) ids.push_back(id);
    return ids;
}

// A UDP datagram to 127.0.0.1:`port` from an unconnected socket of this process.
bool sendDatagramTo(std::uint16_t port) {
    const int descriptor = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool sent = sendto(descriptor, "x", 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 1;
    close(descriptor);
    return sent;
}

// One accepted TCP connection on 127.0.0.1, with both of its ports.
struct AcceptedPair {
    int listener = -1, client = -1, accepted = -1;
    std::uint16_t listenPort = 0, clientPort = 0;

    AcceptedPair() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener < 0 || bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener, 4) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        listenPort = ntohs(address.sin_port);
        client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (client < 0 || connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return;
        length = sizeof address;
        if (getsockname(client, reinterpret_cast<sockaddr*>(&address), &length) != 0) return;
        clientPort = ntohs(address.sin_port);
        accepted = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    }
    ~AcceptedPair() {
        for (const int descriptor : {accepted, client, listener})
            if (descriptor >= 0) close(descriptor);
    }
    AcceptedPair(const AcceptedPair&) = delete;
    AcceptedPair& operator=(const AcceptedPair&) = delete;
    bool isOpen() const { return accepted >= 0 && clientPort != 0; }
};

// The hook needs BPF, which only root may load here; everywhere else the filter samples.
class NetFilterHook : public NetFilterProgram {
protected:
    std::unique_ptr<RunningProcess> filter;

    virtual std::map<std::string, std::string> environment() const { return {}; }
    void SetUp() override {
        NetFilterProgram::SetUp();
        if (geteuid() != 0)
            GTEST_SKIP() << "Only root may load the connection hook, so this test needs to run as root.";
        filter = host(self(), {}, environment());
        ASSERT_TRUE(filter->waitForOutput("The network filter listens at")) << filter->standardError();
        ASSERT_NE(filter->standardOutput().find("source: hook"), std::string::npos) << filter->standardOutput();
    }
};

// Accepted connections are taken in the acceptor's context where the accept path can be traced,
// else at the end of their handshake; both ways give the same flows.
class NetFilterHookWays : public NetFilterHook, public ::testing::WithParamInterface<bool> {
protected:
    std::map<std::string, std::string> environment() const override {
        if (GetParam()) return {};
        return {{platform::net::ConnectionHook::untracedAcceptVariable, "1"}};
    }
};

TEST_P(NetFilterHookWays, AConnectionShorterThanAMillisecondAUDPSendAndAnAcceptedConnectionAreSeenWithTheirProcess) {
    // The traced way is taken only where the kernel allows it; the other is always there.
    if (!GetParam()) {
        EXPECT_NE(filter->standardOutput().find("accepted ones at the end of their handshake"), std::string::npos)
            << filter->standardOutput();
    }
    ExtensionFlowSource source(1, link());
    Received received;
    received.connect(source);
    ASSERT_TRUE(source.start());
    ASSERT_TRUE(received.waitFor([](Received& r) { return r.batches > 0; })) << filter->standardOutput();

    auto listener = platform::testing::LoopbackConnections::open(0);
    ASSERT_TRUE(listener) << listener.error();
    const std::uint16_t port = listener->port();
    // A shell connects and exits at once: the connection lasts well under a millisecond and its
    // process is gone before a sampler's next look.
    RunningProcess shell("/bin/bash", {"-c", "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(port)}, {});
    const auto shellExit = shell.waitForExit();
    ASSERT_TRUE(shellExit);
    const std::int32_t shellPID = shell.pid();
    constexpr std::uint16_t udpPort = 9;  // discard: nothing need listen for a datagram to be sent
    ASSERT_TRUE(sendDatagramTo(udpPort));
    const AcceptedPair accepted;
    ASSERT_TRUE(accepted.isOpen()) << std::strerror(errno);

    const auto fromShell = [&](const Flow& flow) { return flow.pid == shellPID && flow.remote.port == port; };
    const auto datagram = [&](const Flow& flow) { return flow.pid == getpid() && flow.remote.port == udpPort; };
    // The accepting end: the listener's port here, the client's own port at the far end.
    const auto inbound = [&](const Flow& flow) {
        return flow.pid == getpid() && flow.local.port == accepted.listenPort &&
               flow.remote.port == accepted.clientPort;
    };
    ASSERT_TRUE(received.waitFor([&](Received& r) {
        return std::ranges::any_of(r.latest, fromShell) && std::ranges::any_of(r.latest, datagram) &&
               std::ranges::any_of(r.latest, inbound);
    })) << filter->standardOutput();
    std::lock_guard lock(received.mutex);
    const auto shellFlow = std::ranges::find_if(received.latest, fromShell);
    EXPECT_EQ(shellFlow->name, "bash");
    EXPECT_EQ(shellFlow->remote.address, "127.0.0.1");
    EXPECT_NE(shellFlow->local.port, 0);
    EXPECT_EQ(std::ranges::find_if(received.latest, datagram)->executablePath, self().string());
    const auto inboundFlow = std::ranges::find_if(received.latest, inbound);
    EXPECT_EQ(inboundFlow->executablePath, self().string());
    EXPECT_EQ(inboundFlow->remote.address, "127.0.0.1");
}

INSTANTIATE_TEST_SUITE_P(Accept, NetFilterHookWays, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Traced" : "AtHandshake"; });

// A shell that connects, waits for the test's word on a FIFO, and goes on: the filter has read it
// by then, so what comes next is named from what the kernel tells of it.
class NetFilterHookShell : public NetFilterHook {
protected:
    fs::path fifo = home.path() / "go";
    std::uint16_t port = 0;
    std::optional<platform::testing::LoopbackConnections> listener;
    ExtensionFlowSource source{1, link()};
    Received received;

    void SetUp() override {
        NetFilterHook::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
        auto opened = platform::testing::LoopbackConnections::open(0);
        ASSERT_TRUE(opened) << opened.error();
        port = opened->port();
        listener.emplace(std::move(*opened));
        received.connect(source);
        ASSERT_TRUE(source.start());
        ASSERT_TRUE(received.waitFor([](Received& r) { return r.batches > 0; })) << filter->standardOutput();
    }
    std::string connectThenWait(int descriptor) const {
        return "exec " + std::to_string(descriptor) + "<>/dev/tcp/127.0.0.1/" + std::to_string(port) +
               "; read -r _ < '" + fifo.string() + "'";
    }
    void go() const { std::ofstream(fifo) << "go\n"; }
    // Waits until `count` flows of `pid` to the listener have come, and gives their programs' paths
    // in sorted order.
    std::vector<std::string> pathsOf(pid_t pid, std::size_t count) {
        const auto its = [&](const Flow& flow) { return flow.pid == pid && flow.remote.port == port; };
        EXPECT_TRUE(received.waitFor([&](Received& r) {
            return static_cast<std::size_t>(std::ranges::count_if(r.latest, its)) >= count;
        })) << filter->standardOutput();
        std::lock_guard lock(received.mutex);
        std::vector<std::string> paths;
        for (const auto& flow : received.latest)
            if (its(flow)) paths.push_back(flow.executablePath);
        std::ranges::sort(paths);
        return paths;
    }
};

// Its second connection comes without waking the filter, which takes it after the process ended.
TEST_F(NetFilterHookShell, AProcessThatConnectsAgainAndEndsAtOnceIsStillNamedByItsProgram) {
    const auto bash = fs::canonical("/bin/bash").string();
    RunningProcess shell("/bin/bash",
                         {"-c", connectThenWait(3) + "; exec 4<>/dev/tcp/127.0.0.1/" + std::to_string(port)}, {});
    EXPECT_EQ(pathsOf(shell.pid(), 1), std::vector<std::string>{bash});
    go();
    ASSERT_TRUE(shell.waitForExit());
    EXPECT_EQ(pathsOf(shell.pid(), 2), (std::vector<std::string>{bash, bash}));
}

TEST_F(NetFilterHookShell, AProgramStartedInPlaceOfAnotherIsNamedByItsOwnFile) {
    const auto bash = fs::canonical("/bin/bash").string();
    const fs::path other = home.path() / "other-shell";
    fs::copy_file(bash, other);
    RunningProcess shell(
        "/bin/bash", {"-c", connectThenWait(3) + "; exec '" + other.string() + "' -c \"" + connectThenWait(4) + "\""},
        {});
    EXPECT_EQ(pathsOf(shell.pid(), 1), std::vector<std::string>{bash});
    go();
    auto both = std::vector<std::string>{bash, other.string()};
    std::ranges::sort(both);
    EXPECT_EQ(pathsOf(shell.pid(), 2), both);
    go();
    EXPECT_TRUE(shell.waitForExit());
}

// One-shots of programs no running process runs, each its own file: each connects and ends at
// once, mostly before the filter could read it, and is named by the path the kernel read as it
// connected.
TEST_F(NetFilterHookShell, EveryOneShotIsNamedByItsProgramFile) {
    const auto bash = fs::canonical("/bin/bash");
    std::vector<std::pair<pid_t, std::string>> shots;
    for (int i = 0; i < 12; ++i) {
        const fs::path copy = home.path() / ("one-shot-" + std::to_string(i));
        fs::copy_file(bash, copy);
        RunningProcess shot(copy, {"-c", "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(port)}, {});
        ASSERT_TRUE(shot.waitForExit());
        shots.emplace_back(shot.pid(), fs::canonical(copy).string());
    }
    for (const auto& [pid, path] : shots) EXPECT_EQ(pathsOf(pid, 1), std::vector<std::string>{path}) << pid;
}

// The kernel's count of changes to a process, which stands in for its mark where an event has
// none: it moves when another program starts in the process and when the process ends, not when
// one of its threads ends.
TEST(NetFilterHookCount, AProcessCountsAProgramStartedInItAndItsEndButNotAThreadsEnd) {
    if (geteuid() != 0) GTEST_SKIP() << "Only root may load the connection hook, so this test needs to run as root.";
    auto hook = platform::net::ConnectionHook::attach();
    ASSERT_TRUE(hook) << hook.error();
    const auto own = (*hook)->processStamp(getpid());
    if (!own) GTEST_SKIP() << "This kernel does not let the hook count the changes to processes.";
    std::thread([] {}).join();
    EXPECT_EQ((*hook)->processStamp(getpid()), own) << "a thread's end is no change to its process";

    platform::testing::TemporaryHome home;
    const fs::path first = home.path() / "first", second = home.path() / "second";
    ASSERT_EQ(mkfifo(first.c_str(), 0600), 0) << std::strerror(errno);
    ASSERT_EQ(mkfifo(second.c_str(), 0600), 0) << std::strerror(errno);
    const std::string script = "echo ready; read -r _ < '" + first.string() +
                               "'; exec /bin/sh -c \"echo started; read -r _ < '" + second.string() + "'\"";
    RunningProcess shell("/bin/sh", {"-c", script}, {});
    ASSERT_TRUE(shell.waitForOutput("ready")) << shell.standardError();
    const auto before = (*hook)->processStamp(shell.pid());
    std::ofstream(first) << "go\n";
    ASSERT_TRUE(shell.waitForOutput("started")) << shell.standardError();
    const auto started = (*hook)->processStamp(shell.pid());
    EXPECT_NE(started, before) << "another program started in it";
    const pid_t pid = shell.pid();
    std::ofstream(second) << "go\n";
    ASSERT_TRUE(shell.waitForExit());
    EXPECT_NE((*hook)->processStamp(pid), started) << "it ended";
}

// One descriptor passed over a local socket, for the child of a process with threads: no allocation.
bool handDescriptor(int over, int descriptor) {
    char byte = 0;
    iovec data{&byte, 1};
    alignas(cmsghdr) char room[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = room;
    message.msg_controllen = sizeof room;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &descriptor, sizeof(int));
    return sendmsg(over, &message, 0) == 1;
}

int takeDescriptor(int over) {
    char byte = 0;
    iovec data{&byte, 1};
    alignas(cmsghdr) char room[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = room;
    message.msg_controllen = sizeof room;
    if (recvmsg(over, &message, 0) != 1) return -1;
    const cmsghdr* header = CMSG_FIRSTHDR(&message);
    if (!header || header->cmsg_type != SCM_RIGHTS) return -1;
    int descriptor = -1;
    std::memcpy(&descriptor, CMSG_DATA(header), sizeof(int));
    return descriptor;
}

// A launcher that calls itself "firefox" connects, hands its socket to a child of its own that keeps
// it, and ends at once, as a double-forking launcher does: the filter mostly finds it gone. Its row
// names the program file it ran, which the filter read running this test, or says the name is only
// the one it gave itself; never "firefox" alone.
TEST_F(NetFilterHookShell, AnEndedProcessIsNamedByItsProgramFileNeverByTheNameItGaveItself) {
    // This test's own connection: the filter reads the program file that the launchers run too.
    const int own = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(own, 0) << std::strerror(errno);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(own, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0) << std::strerror(errno);
    EXPECT_EQ(pathsOf(getpid(), 1), std::vector<std::string>{self().string()});

    // Each keeper holds its socket until this end of the pipe closes.
    int keep[2];
    ASSERT_EQ(pipe2(keep, O_CLOEXEC), 0) << std::strerror(errno);
    std::vector<pid_t> launchers;
    for (int i = 0; i < 5; ++i) {
        const pid_t launcher = fork();
        ASSERT_GE(launcher, 0) << std::strerror(errno);
        if (launcher == 0) {
            // Only calls safe in the child of a process with threads. The keeper is started first,
            // so the launcher ends a few calls after it connects.
            close(keep[1]);
            int hand[2];
            if (socketpair(AF_UNIX, SOCK_STREAM, 0, hand) != 0) _exit(1);
            if (fork() == 0) {
                close(hand[0]);
                const int kept = takeDescriptor(hand[1]);
                char byte = 0;
                [[maybe_unused]] const auto got = read(keep[0], &byte, 1);
                close(kept);
                _exit(0);
            }
            prctl(PR_SET_NAME, "firefox");
            const int descriptor = socket(AF_INET, SOCK_STREAM, 0);
            if (descriptor < 0 || connect(descriptor, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 ||
                !handDescriptor(hand[0], descriptor))
                _exit(1);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(launcher, &status, 0), launcher) << std::strerror(errno);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        launchers.push_back(launcher);
    }
    close(keep[0]);

    for (const pid_t launcher : launchers) {
        const auto its = [&](const Flow& flow) { return flow.pid == launcher && flow.remote.port == port; };
        EXPECT_TRUE(received.waitFor([&](Received& r) { return std::ranges::any_of(r.latest, its); }))
            << filter->standardOutput();
        std::lock_guard lock(received.mutex);
        const auto flow = std::ranges::find_if(received.latest, its);
        if (flow == received.latest.end()) continue;
        const auto rows = FlowMonitor::group({*flow}, {}, flow->firstSeen);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_NE(rows[0].displayName, "firefox") << launcher;
        EXPECT_TRUE(flow->executablePath == self().string() ||
                    rows[0].displayName == "A process that called itself “firefox”")
            << launcher << " named " << rows[0].displayName << " at " << flow->executablePath;
        // The program file was read before, so the launcher is never left unnamed.
        EXPECT_EQ(flow->executablePath, self().string()) << launcher;
    }
    close(keep[1]);
    close(own);
}

TEST_F(NetFilterHook, KillingTheFilterLeavesNoProgramInTheKernel) {
    const auto ids = hookProgramIDs(filter->standardOutput());
    ASSERT_FALSE(ids.empty()) << filter->standardOutput();
    for (const auto id : ids) {
        const int descriptor = bpf_prog_get_fd_by_id(id);
        ASSERT_GE(descriptor, 0) << "program " << id << " is not loaded while the filter runs";
        close(descriptor);
    }
    filter->signal(SIGKILL);
    ASSERT_TRUE(filter->waitForExit());
    // The kernel's own listing: no program of the filter is loaded, so none is attached anywhere.
    // A tracepoint's link lets go of its program only after a grace period of the kernel's, so the
    // listing is read again until it shows none of them, within a bound.
    const auto outliving = [&] {
        std::vector<std::uint32_t> left;
        for (std::uint32_t id = 0; bpf_prog_get_next_id(id, &id) == 0;)
            if (std::ranges::find(ids, id) != ids.end()) left.push_back(id);
        return left;
    };
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    auto left = outliving();
    while (!left.empty() && std::chrono::steady_clock::now() < bound) {
        std::this_thread::yield();
        left = outliving();
    }
    for (const auto id : left) ADD_FAILURE() << "program " << id << " outlived the filter";
}

TEST_F(NetFilterProgram, WhereTheHookIsRefusedTheFilterSamplesAndSaysSo) {
    auto filter = host(self(), {}, {{"PELLORY_REFUSE_CONNECTION_HOOK", "1"}});
    ASSERT_TRUE(filter->waitForOutput("The network filter listens at")) << filter->standardError();
    EXPECT_NE(filter->standardOutput().find(
                  "source: sampler — The connection hook was refused by PELLORY_REFUSE_CONNECTION_HOOK. The socket "
                  "table is sampled every quarter second instead, so connections shorter than that can be missed."),
              std::string::npos)
        << filter->standardOutput();
    // The sampler still sees what lasts.
    ExtensionFlowSource source(1, link());
    Received received;
    received.connect(source);
    ASSERT_TRUE(source.start());
    ASSERT_TRUE(received.waitFor([](Received& r) { return r.batches > 0; }));
    auto connections = platform::testing::LoopbackConnections::open(1);
    ASSERT_TRUE(connections) << connections.error();
    ASSERT_TRUE(received.waitFor([&](Received& r) {
        return std::ranges::any_of(r.latest, [&](const Flow& f) { return f.remote.port == connections->port(); });
    })) << filter->standardOutput();
}

}  // namespace
}  // namespace pellory::net
