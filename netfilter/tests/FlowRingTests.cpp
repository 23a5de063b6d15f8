#include <gtest/gtest.h>

#include <chrono>

#include "PlatformKit/dispatch/MainQueue.h"
#include "netfilter/FlowRing.h"

namespace pellory::net {
namespace {

using namespace std::chrono_literals;

Identity::Result curl(std::int32_t pid) {
    if (pid == 0) return {};
    return {pid, 1000, "/usr/bin/curl", "curl", "com.example.curl", std::nullopt, true};
}

SocketFlow tcpFlow(std::int32_t pid, std::string remote = "192.0.2.7", std::uint16_t port = 443) {
    return {pid, FlowEndpoint{"10.0.0.2", 50000}, FlowEndpoint{std::move(remote), port}, std::nullopt, 6};
}

SocketFlow ownedFlow(std::int32_t pid, std::optional<std::uint32_t> user) {
    auto flow = tcpFlow(pid);
    flow.ownerUser = user;
    return flow;
}

class FlowRingTest : public ::testing::Test {
protected:
    platform::ManualMainLoop loop;
    FlowRing ring{curl};

    double now() { return std::chrono::duration<double>(loop.clock().now().time_since_epoch()).count(); }
};

TEST_F(FlowRingTest, TokensStartAtOneAndAReaderWithItsLastTokenGetsEachRecordOnce) {
    ring.record(tcpFlow(42));
    auto first = ring.since(0);
    ASSERT_EQ(first.flows.size(), 1u);
    EXPECT_EQ(first.flows[0].token, 1);
    EXPECT_EQ(first.token, 1);
    EXPECT_FALSE(first.droppedOlder);

    const auto second = ring.since(1);
    EXPECT_TRUE(second.flows.empty());
    EXPECT_EQ(second.token, 1);

    ring.record(tcpFlow(43));
    ring.record(tcpFlow(44));
    const auto third = ring.since(1);
    ASSERT_EQ(third.flows.size(), 2u);
    EXPECT_EQ(third.flows[0].token, 2);
    EXPECT_EQ(third.flows[1].token, 3);
    EXPECT_EQ(third.token, 3);

    // A token ahead of every record, or below every one, is answered plainly.
    EXPECT_EQ(ring.since(99), (NetFilterReply::Flows{{}, 99, false}));
    EXPECT_EQ(ring.since(-5).flows.size(), 3u);
}

TEST_F(FlowRingTest, KeepsEachUsersNewest4096AndCountsWhatAReaderMissed) {
    for (int i = 0; i < 10; ++i) ring.record(ownedFlow(1 + i, 1000));
    const auto read = ring.since(0, FlowReader::user(1000));
    EXPECT_EQ(read.token, 10);
    for (int i = 0; i < 4100; ++i) ring.record(ownedFlow(1 + i % 50, 1000));
    EXPECT_EQ(ring.size(), FlowRing::capacityPerUser);

    const auto behind = ring.since(read.token, FlowReader::user(1000));
    ASSERT_EQ(behind.flows.size(), 4096u);
    EXPECT_EQ(behind.flows.front().token, 15);
    EXPECT_EQ(behind.token, 4110);
    EXPECT_EQ(behind.missed, 4);
    EXPECT_TRUE(behind.droppedOlder);
    // A reader starting afresh missed nothing: it asked for what is kept.
    EXPECT_EQ(ring.since(0, FlowReader::user(1000)).missed, 0);
    // Reading from the middle skips straight to the next token.
    EXPECT_EQ(ring.since(4000, FlowReader::user(1000)).flows.front().token, 4001);
    EXPECT_EQ(ring.status(FlowReader::user(1000)).flowsSeen, 4110);
}

TEST_F(FlowRingTest, EachReadersLossIsItsOwnAndNoReadClearsAnothers) {
    for (int i = 0; i < 5; ++i) ring.record(ownedFlow(1, 1000));
    const auto slow = ring.since(0).token;
    for (int i = 0; i < 4096; ++i) ring.record(ownedFlow(2, 1000));
    const auto keptUp = ring.since(0).token;
    ring.record(ownedFlow(3, 1000));

    // The reader that kept up reads first, and the one behind is still told of its loss, again
    // if it asks again; neither is told of the other's.
    const auto upToDate = ring.since(keptUp);
    EXPECT_EQ(upToDate.flows.size(), 1u);
    EXPECT_EQ(upToDate.missed, 0);
    EXPECT_FALSE(upToDate.droppedOlder);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto late = ring.since(slow);
        EXPECT_EQ(late.missed, 1) << attempt;
        EXPECT_TRUE(late.droppedOlder) << attempt;
    }
    EXPECT_EQ(ring.since(keptUp).missed, 0);
}

TEST_F(FlowRingTest, ConnectionsTheSourceLostAreMissedOnlyByAReaderOfEveryUser) {
    ring.record(ownedFlow(1, 1000));
    const auto everyone = ring.since(0).token;
    const auto mine = ring.since(0, FlowReader::user(1000)).token;
    ring.lost(3);
    const auto quiet = ring.since(everyone);
    EXPECT_EQ(quiet.missed, 3);
    EXPECT_EQ(quiet.token, everyone + 3);
    EXPECT_EQ(ring.since(quiet.token).missed, 0);  // told once
    ring.record(ownedFlow(2, 1000));
    const auto after = ring.since(everyone);
    ASSERT_EQ(after.flows.size(), 1u);
    EXPECT_EQ(after.flows[0].token, everyone + 4);
    EXPECT_EQ(after.missed, 3);
    EXPECT_EQ(ring.since(mine, FlowReader::user(1000)).missed, 0);
    EXPECT_EQ(ring.since(mine, FlowReader::user(1000)).flows.at(0).token, mine + 1);
    // What was lost was never seen.
    EXPECT_EQ(ring.status().flowsSeen, 2);
}

TEST_F(FlowRingTest, NoUsersFlowsPushAnothersOut) {
    ring.record(ownedFlow(7, 1000));
    const auto start = ring.since(0, FlowReader::user(1000)).token;
    // Every junk user fills its own share past the total that all users share.
    for (std::uint32_t junk = 2000; junk < 2006; ++junk)
        for (std::size_t i = 0; i < FlowRing::capacityPerUser + 10; ++i) ring.record(ownedFlow(8, junk));
    EXPECT_EQ(ring.size(), FlowRing::capacity);

    const auto mine = ring.since(0, FlowReader::user(1000));
    ASSERT_EQ(mine.flows.size(), 1u);
    EXPECT_EQ(mine.flows[0].pid, 7);
    EXPECT_EQ(ring.since(start, FlowReader::user(1000)).missed, 0);
    // A reader of every user was told of the junk discarded, and only of that.
    const auto everything = ring.since(1);
    EXPECT_EQ(everything.missed,
              static_cast<std::int64_t>(6 * (FlowRing::capacityPerUser + 10) - (FlowRing::capacity - 1)));
    EXPECT_EQ(everything.token, static_cast<std::int64_t>(6 * (FlowRing::capacityPerUser + 10) + 1));
}

TEST_F(FlowRingTest, ManyIdsOfOneUserDoNotPushOutTheFlowsOfAUserWhoReadsThem) {
    for (int i = 0; i < 100; ++i) ring.record(ownedFlow(7, 1000));
    const auto start = ring.since(0, FlowReader::user(1000)).token;
    // A container's subordinate ids, one flow each.
    for (std::uint32_t id = 100000; id < 100000 + FlowRing::capacity; ++id) ring.record(ownedFlow(8, id));
    EXPECT_EQ(ring.size(), FlowRing::capacity);
    ring.record(ownedFlow(7, 1000));
    const auto mine = ring.since(start, FlowReader::user(1000));
    EXPECT_EQ(mine.missed, 0);
    ASSERT_EQ(mine.flows.size(), 1u);
    EXPECT_EQ(ring.since(0, FlowReader::user(1000)).flows.size(), 101u);
}

TEST_F(FlowRingTest, AUserReaderLearnsNothingOfAnotherUsersFlows) {
    // User 1000's view, alone and among another user's and the system's flows, must be the same.
    const auto view = [this](FlowRing& flows, bool othersBusy) {
        const auto others = [&](int count) {
            for (int i = 0; i < count && othersBusy; ++i) {
                flows.record(ownedFlow(20 + i, 1001));
                flows.record(ownedFlow(40 + i, std::nullopt));
            }
        };
        others(3);
        flows.record(ownedFlow(1, 1000));
        others(5000);
        loop.clock().advance(3s);
        flows.record(ownedFlow(2, 1000));
        loop.clock().advance(2s);
        others(7);
        const auto first = flows.since(0, FlowReader::user(1000));
        const auto next = flows.since(1, FlowReader::user(1000));
        const auto status = flows.status(FlowReader::user(1000));
        std::vector<std::int64_t> tokens;
        for (const auto& record : first.flows) tokens.push_back(record.token);
        return std::tuple(tokens, first.token, next.token, next.missed, status.flowsSeen, status.secondsSinceLastFlow);
    };
    FlowRing quiet{curl};
    const auto alone = view(quiet, false);
    EXPECT_EQ(alone, std::tuple(std::vector<std::int64_t>{1, 2}, std::int64_t{2}, std::int64_t{2}, std::int64_t{0},
                                std::int64_t{2}, std::optional<double>(2.0)));
    EXPECT_EQ(view(ring, true), alone);

    // A user with no flows learns nothing either; a reader of every user sees them all.
    EXPECT_EQ(ring.since(0, FlowReader::user(1002)), (NetFilterReply::Flows{{}, 0, false}));
    EXPECT_EQ(ring.status(FlowReader::user(1002)).flowsSeen, 0);
    EXPECT_EQ(ring.status(FlowReader::user(1002)).secondsSinceLastFlow, std::nullopt);
    EXPECT_EQ(ring.status().flowsSeen, 2 + 2 * (3 + 5000 + 7));
}

TEST_F(FlowRingTest, EndpointsAreNumericTextWithoutZonesOrTheNameAsGiven) {
    struct Case {
        std::optional<FlowEndpoint> endpoint;
        std::tuple<std::string, std::int64_t, bool> expected;
    };
    const Case cases[] = {
        {FlowEndpoint{"192.0.2.1", 443}, {"192.0.2.1", 443, false}},
        {FlowEndpoint{"2001:0db8:0000::0001", 80}, {"2001:db8::1", 80, true}},
        {FlowEndpoint{"fe80::1%eth0", 22}, {"fe80::1", 22, true}},
        {FlowEndpoint{"::ffff:127.0.0.1", 8080}, {"::ffff:127.0.0.1", 8080, true}},
        {FlowEndpoint{"example.com", 443}, {"example.com", 443, false}},
        {FlowEndpoint{"", 5353}, {"", 5353, false}},
        {std::nullopt, {"", 0, false}},
    };
    for (const auto& c : cases) EXPECT_EQ(endpointFields(c.endpoint), c.expected) << std::get<0>(c.expected);
}

TEST_F(FlowRingTest, RecordsCarryTheOwnerTheHostWithoutItsFinalDotAndNoCounts) {
    SocketFlow named = tcpFlow(42);
    named.remoteHostname = "example.com.";
    ring.record(named);
    named.remoteHostname = "example.org";
    ring.record(named);
    ring.record(tcpFlow(0));
    SocketFlow udp{42, FlowEndpoint{"::1", 5000}, std::nullopt, std::nullopt, 17};
    ring.record(udp);

    const auto flows = ring.since(0).flows;
    ASSERT_EQ(flows.size(), 4u);
    EXPECT_EQ(flows[0].remoteHostname, "example.com");
    EXPECT_EQ(flows[1].remoteHostname, "example.org");
    EXPECT_EQ(flows[2].remoteHostname, std::nullopt);

    EXPECT_EQ(flows[0].pid, 42);
    EXPECT_EQ(flows[0].processStartedAt, 1000);
    EXPECT_EQ(flows[0].executablePath, "/usr/bin/curl");
    EXPECT_EQ(flows[0].processName, "curl");
    EXPECT_EQ(flows[0].signingIdentifier, "com.example.curl");
    EXPECT_TRUE(flows[0].isVerified);
    EXPECT_EQ(flows[0].remoteAddress, "192.0.2.7");
    EXPECT_EQ(flows[0].remotePort, 443);
    EXPECT_EQ(flows[0].localPort, 50000);
    EXPECT_FALSE(flows[0].isUDP);

    // An owner that could not be found is the empty identity.
    EXPECT_EQ(flows[2].pid, 0);
    EXPECT_EQ(flows[2].executablePath, "");
    EXPECT_FALSE(flows[2].isVerified);

    // The IPv6 flag follows the remote end alone.
    EXPECT_TRUE(flows[3].isUDP);
    EXPECT_FALSE(flows[3].isIPv6);
    EXPECT_EQ(flows[3].localAddress, "::1");
    EXPECT_EQ(flows[3].remoteAddress, "");

    for (const auto& flow : flows) {
        EXPECT_EQ(flow.bytesIn, 0u);
        EXPECT_EQ(flow.bytesOut, 0u);
        EXPECT_EQ(flow.firstSeen, flow.lastSeen);
        EXPECT_EQ(flow.firstSeen, now());
    }
}

TEST_F(FlowRingTest, StatusTellsTheTimeSinceTheLastFlow) {
    auto status = ring.status();
    EXPECT_EQ(status.secondsSinceLastFlow, std::nullopt);
    EXPECT_EQ(status.flowsSeen, 0);
    EXPECT_EQ(status.startedAt, ring.startedAt());
    EXPECT_FALSE(status.canBlock);

    loop.clock().advance(3s);
    ring.record(tcpFlow(42));
    loop.clock().advance(5s);
    status = ring.status();
    EXPECT_EQ(status.secondsSinceLastFlow, 5.0);
    EXPECT_EQ(status.flowsSeen, 1);
    EXPECT_EQ(status.startedAt, now() - 8);
}

}  // namespace
}  // namespace pellory::net
