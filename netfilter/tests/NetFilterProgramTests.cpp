// The filter as a program: the test host started as a child over the machine's live socket
// table, its readiness line awaited, and the program's flow source as its client.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <sstream>

#include "NetKit/ExtensionFlowSource.h"
#include "PlatformKit/codeidentity/ExecutableFile.h"
#include "PlatformKit/codeidentity/PeerProcess.h"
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
    std::unique_ptr<RunningProcess> host(const fs::path& client, std::vector<std::string> extra = {}) {
        std::vector<std::string> arguments{folder.string(), client.string()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return std::make_unique<RunningProcess>(PELLORY_NET_FILTER_TEST_HOST, arguments,
                                                std::map<std::string, std::string>{});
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
    while (lines >> word) {
        if (word == "connected") lines >> clientPID >> clientPort;
        if (word == "flow") {
            std::array<std::int64_t, 3> flow{};
            lines >> flow[0] >> flow[1] >> flow[2];
            given.push_back(flow);
        }
    }
    ASSERT_GT(clientPID, 0) << client.standardOutput();
    // Its own connection, both ends, and nothing of root's.
    EXPECT_TRUE(std::ranges::any_of(given, [&](const auto& f) { return f[2] == clientPort; }))
        << client.standardOutput();
    for (const auto& [pid, localPort, remotePort] : given) {
        EXPECT_EQ(pid, clientPID) << client.standardOutput();
        EXPECT_NE(remotePort, roots->port());
        EXPECT_NE(localPort, roots->port());
    }
}

}  // namespace
}  // namespace pellory::net
