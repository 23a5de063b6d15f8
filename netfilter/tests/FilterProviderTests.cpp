// The provider over a scripted socket table: what is new between two samples is recorded once,
// with the process holding it.
#include <gtest/gtest.h>

#include <mutex>

#include "PlatformKit/dispatch/MainQueue.h"
#include "netfilter/FilterProvider.h"

namespace pellory::net {
namespace {

using namespace std::chrono_literals;
using platform::net::KernelSocket;

KernelSocket tcp(std::uint64_t inode, std::uint16_t localPort, std::string remote = "192.0.2.9") {
    return {KernelSocket::Kind::tcpEstablished, inode, 1000, false, "10.0.0.2", localPort, std::move(remote), 443};
}

struct ScriptedKernel {
    std::mutex mutex;
    std::optional<std::vector<KernelSocket>> sockets = std::vector<KernelSocket>{};
    std::unordered_map<std::uint64_t, std::int32_t> holders;
    std::vector<std::set<std::uint64_t>> asked;
    int samples = 0;

    FilterProvider::Options options(std::shared_ptr<FlowRing> ring) {
        FilterProvider::Options o;
        o.ring = std::move(ring);
        o.interval = 0.5;
        o.sockets = [this] {
            std::lock_guard lock(mutex);
            ++samples;
            return sockets;
        };
        o.owners = [this](const std::set<std::uint64_t>& inodes) {
            std::lock_guard lock(mutex);
            asked.push_back(inodes);
            std::unordered_map<std::uint64_t, std::int32_t> found;
            for (auto inode : inodes)
                if (auto it = holders.find(inode); it != holders.end()) found.emplace(inode, it->second);
            return found;
        };
        return o;
    }
    void set(std::optional<std::vector<KernelSocket>> table) {
        std::lock_guard lock(mutex);
        sockets = std::move(table);
    }
};

Identity::Result owner(std::int32_t pid) {
    if (pid == 0) return {};
    return {pid, 500, "/usr/bin/app" + std::to_string(pid), "app", std::nullopt, std::nullopt, false};
}

class FilterProviderTest : public ::testing::Test {
protected:
    platform::ManualMainLoop loop;
    ScriptedKernel kernel;
    std::shared_ptr<FlowRing> ring = std::make_shared<FlowRing>(owner);
};

TEST_F(FilterProviderTest, ConnectionsOpenAtStartAreTheBaselineAndLaterOnesAreRecordedOnce) {
    kernel.set(std::vector{tcp(11, 40000), tcp(12, 40001)});
    kernel.holders = {{11, 7}, {12, 7}, {13, 8}, {14, 9}};
    FilterProvider provider(kernel.options(ring));
    provider.startFilter();
    EXPECT_EQ(ring->size(), 0u);
    EXPECT_TRUE(kernel.asked.empty());

    kernel.set(std::vector{tcp(11, 40000), tcp(12, 40001), tcp(13, 40002)});
    EXPECT_EQ(provider.sample(), 1u);
    EXPECT_EQ(provider.sample(), 0u);
    // One closed, one opened, and one inode listed twice by the dump.
    kernel.set(std::vector{tcp(11, 40000), tcp(13, 40002), tcp(14, 40003), tcp(14, 40003)});
    EXPECT_EQ(provider.sample(), 1u);
    EXPECT_EQ(kernel.asked, (std::vector<std::set<std::uint64_t>>{{13}, {14}}));

    const auto flows = ring->since(0).flows;
    ASSERT_EQ(flows.size(), 2u);
    EXPECT_EQ(flows[0].pid, 8);
    EXPECT_EQ(flows[0].localPort, 40002);
    EXPECT_EQ(flows[0].executablePath, "/usr/bin/app8");
    EXPECT_EQ(flows[1].pid, 9);
    EXPECT_EQ(flows[1].token, 2);
}

TEST_F(FilterProviderTest, AFlowWithoutAHolderIsRecordedWithTheEmptyIdentityAndUDPIsMarked) {
    FilterProvider provider(kernel.options(ring));
    provider.startFilter();
    KernelSocket udp{KernelSocket::Kind::udpConnected, 21, 0, true, "fe80::2", 5353, "fe80::1", 5353};
    kernel.set(std::vector{tcp(20, 41000), udp});
    EXPECT_EQ(provider.sample(), 2u);
    const auto flows = ring->since(0).flows;
    ASSERT_EQ(flows.size(), 2u);
    EXPECT_EQ(flows[0].pid, 0);
    EXPECT_EQ(flows[0].processName, "");
    EXPECT_FALSE(flows[0].isUDP);
    EXPECT_TRUE(flows[1].isUDP);
    EXPECT_TRUE(flows[1].isIPv6);
    EXPECT_EQ(flows[1].remoteAddress, "fe80::1");
}

TEST_F(FilterProviderTest, EachFlowBelongsToTheUserTheKernelRecordsForItsSocket) {
    FilterProvider provider(kernel.options(ring));
    provider.startFilter();
    KernelSocket others = tcp(31, 42001);
    others.uid = 1001;
    kernel.set(std::vector{tcp(30, 42000), others});
    EXPECT_EQ(provider.sample(), 2u);
    const auto mine = ring->since(0, FlowReader::user(1000)).flows;
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_EQ(mine[0].localPort, 42000);
    EXPECT_EQ(ring->since(0, FlowReader::user(1001)).flows.at(0).localPort, 42001);
    EXPECT_EQ(FilterProvider::flowOf(others, 5).ownerUser, 1001u);
}

TEST_F(FilterProviderTest, AnUnreadableTableIsSkippedAndTheNextComparesWithTheLastOneRead) {
    kernel.set(std::vector{tcp(31, 42000)});
    FilterProvider provider(kernel.options(ring));
    provider.startFilter();
    kernel.set(std::nullopt);
    EXPECT_EQ(provider.sample(), 0u);
    kernel.set(std::vector{tcp(31, 42000), tcp(32, 42001)});
    EXPECT_EQ(provider.sample(), 1u);
    EXPECT_EQ(ring->since(0).flows.at(0).localPort, 42001);
}

TEST_F(FilterProviderTest, SamplesEveryIntervalWhileRunningAndNotAfterStop) {
    FilterProvider provider(kernel.options(ring));
    provider.startFilter();
    provider.startFilter();  // already running: no second timer
    EXPECT_EQ(kernel.samples, 1);
    kernel.set(std::vector{tcp(41, 43000)});
    loop.clock().advance(500ms);
    provider.waitUntilIdle();
    EXPECT_EQ(kernel.samples, 2);
    EXPECT_EQ(ring->size(), 1u);
    loop.clock().advance(500ms);
    provider.waitUntilIdle();
    EXPECT_EQ(kernel.samples, 3);

    provider.stopFilter();
    EXPECT_FALSE(provider.isRunning());
    loop.clock().advance(5s);
    provider.waitUntilIdle();
    EXPECT_EQ(kernel.samples, 3);
    // A new start takes a new baseline: what opened while stopped is not new.
    kernel.set(std::vector{tcp(41, 43000), tcp(42, 43001)});
    provider.startFilter();
    EXPECT_EQ(ring->size(), 1u);
}

}  // namespace
}  // namespace pellory::net
