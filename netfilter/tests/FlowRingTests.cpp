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

TEST_F(FlowRingTest, KeepsTheNewest4096AndSaysOnceThatOlderOnesWereDropped) {
    for (int i = 0; i < 4097; ++i) ring.record(tcpFlow(1 + i % 50));
    EXPECT_EQ(ring.size(), FlowRing::capacity);
    const auto all = ring.since(0);
    ASSERT_EQ(all.flows.size(), 4096u);
    EXPECT_EQ(all.flows.front().token, 2);
    EXPECT_EQ(all.flows.back().token, 4097);
    EXPECT_EQ(all.token, 4097);
    EXPECT_TRUE(all.droppedOlder);
    const auto again = ring.since(0);
    EXPECT_EQ(again.flows.size(), 4096u);
    EXPECT_FALSE(again.droppedOlder);
    // Reading from the middle skips straight to the next token.
    EXPECT_EQ(ring.since(4000).flows.front().token, 4001);

    for (int i = 0; i < 903; ++i) ring.record(tcpFlow(7));
    EXPECT_EQ(ring.size(), FlowRing::capacity);
    EXPECT_EQ(ring.status().flowsSeen, 5000);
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

TEST_F(FlowRingTest, AUserReaderGetsItsOwnFlowsAndItsTokenPassesTheOthers) {
    auto owned = [](std::int32_t pid, std::optional<std::uint32_t> user) {
        auto flow = tcpFlow(pid);
        flow.ownerUser = user;
        return flow;
    };
    ring.record(owned(1, 1000));
    ring.record(owned(2, 1001));
    ring.record(owned(3, std::nullopt));
    ring.record(owned(4, 1000));
    ring.record(owned(5, 0));

    const auto mine = ring.since(0, FlowReader::user(1000));
    ASSERT_EQ(mine.flows.size(), 2u);
    EXPECT_EQ(mine.flows[0].pid, 1);
    EXPECT_EQ(mine.flows[1].pid, 4);
    // The newest record looked at, so the others' are not looked at again.
    EXPECT_EQ(mine.token, 5);
    EXPECT_EQ(ring.since(5, FlowReader::user(1000)), (NetFilterReply::Flows{{}, 5, false}));
    const auto nothing = ring.since(0, FlowReader::user(1002));
    EXPECT_TRUE(nothing.flows.empty());
    EXPECT_EQ(nothing.token, 5);

    EXPECT_EQ(ring.since(0, FlowReader::everyone()).flows.size(), 5u);
    EXPECT_EQ(ring.since(0).flows.size(), 5u);
}

}  // namespace
}  // namespace pellory::net
