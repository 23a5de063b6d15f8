#include <gtest/gtest.h>

#include <mutex>

#include "NetKit/SocketTableFlowSource.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/process/ProcessTable.h"

namespace pellory::net {
namespace {

using namespace std::chrono_literals;

SocketTable::Process process(std::int32_t pid, double startedAt = 100) {
    return {pid, "short", "curl", "/usr/bin/curl", startedAt, 1, std::nullopt};
}

SocketTable::Entry connection(std::uint16_t localPort, std::string remote = "192.0.2.1") {
    return {{"10.0.0.2", localPort, false}, {std::move(remote), 443, false}, FlowState::established};
}

// A socket table the test scripts: each scan returns the current table and records its call.
struct ScriptedTable {
    std::mutex mutex;
    SocketTable::Scan table;
    int scans = 0;
    std::optional<std::int32_t> excluded;
    std::set<FlowState> wanted;

    SocketTableFlowSource::Scanner scanner() {
        return [this](std::optional<std::int32_t> excluding, const std::set<FlowState>& states) {
            std::lock_guard lock(mutex);
            ++scans;
            excluded = excluding;
            wanted = states;
            return table;
        };
    }
    void set(SocketTable::Scan scan) {
        std::lock_guard lock(mutex);
        table = std::move(scan);
    }
};

class FlowSourceTest : public ::testing::Test {
protected:
    platform::ManualMainLoop loop;
    ScriptedTable table;
    std::mutex mutex;
    std::vector<std::vector<Flow>> batches;

    void collect(SocketTableFlowSource& source) {
        source.setOnFlows([this](std::vector<Flow> flows) {
            std::lock_guard lock(mutex);
            batches.push_back(std::move(flows));
        });
    }
    double nowSeconds() { return std::chrono::duration<double>(loop.clock().now().time_since_epoch()).count(); }
    void tick(SocketTableFlowSource& source, platform::Duration by) {
        loop.clock().advance(by);
        source.waitUntilIdle();
    }
    std::vector<Flow> last() {
        std::lock_guard lock(mutex);
        return batches.back();
    }
};

TEST_F(FlowSourceTest, IntervalIsAtLeastOneSecond) {
    for (int seconds : {0, -5, 1}) {
        SocketTableFlowSource source(seconds, table.scanner());
        EXPECT_EQ(source.scope(), FlowScope::ownUserPolled(1)) << seconds;
        EXPECT_FALSE(source.canBlock());
    }
    EXPECT_EQ(SocketTableFlowSource(7, table.scanner()).scope(), FlowScope::ownUserPolled(7));
}

TEST_F(FlowSourceTest, SamplesAtOnceThenEveryIntervalWithOneTimer) {
    SocketTableFlowSource source(2, table.scanner());
    collect(source);
    EXPECT_FALSE(source.isRunning());
    ASSERT_TRUE(source.start());
    ASSERT_TRUE(source.start());
    EXPECT_TRUE(source.isRunning());
    source.waitUntilIdle();
    EXPECT_EQ(table.scans, 1);
    tick(source, 1s);
    EXPECT_EQ(table.scans, 1);
    tick(source, 1s);
    EXPECT_EQ(table.scans, 2);
    // Each tick schedules the next on the source's queue, so time moves one interval at a time.
    for (int i = 0; i < 3; ++i) tick(source, 2s);
    EXPECT_EQ(table.scans, 5);
    // Its own connections and listening sockets are never asked for.
    EXPECT_EQ(table.excluded, platform::currentProcessId());
    EXPECT_EQ(table.wanted, (std::set<FlowState>{FlowState::established, FlowState::datagram}));
    // An empty table still delivers a batch, so the receiver sees everything closed.
    EXPECT_EQ(batches.size(), 5u);
    EXPECT_TRUE(last().empty());
    source.stop();
    EXPECT_FALSE(source.isRunning());
    tick(source, 10s);
    EXPECT_EQ(table.scans, 5);
    source.stop();
}

TEST_F(FlowSourceTest, FirstSeenCarriesOverConsecutiveSamplesOnly) {
    SocketTableFlowSource source(1, table.scanner());
    collect(source);
    table.set({{process(42), {connection(5000)}}});
    const double start = nowSeconds();
    source.start();
    source.waitUntilIdle();
    tick(source, 1s);
    tick(source, 1s);
    auto flows = last();
    ASSERT_EQ(flows.size(), 1u);
    EXPECT_EQ(flows[0].firstSeen, start);
    EXPECT_EQ(flows[0].lastSeen, start + 2);
    EXPECT_EQ(flows[0].name, "curl");
    EXPECT_EQ(flows[0].processStartedAt, 100);

    // Missing from one sample: it starts afresh when it returns.
    table.set({});
    tick(source, 1s);
    EXPECT_TRUE(last().empty());
    table.set({{process(42), {connection(5000)}}});
    tick(source, 1s);
    EXPECT_EQ(last().at(0).firstSeen, start + 4);

    // A later process reusing the pid is another connection.
    table.set({{process(42, 200), {connection(5000)}}});
    tick(source, 1s);
    EXPECT_EQ(last().at(0).firstSeen, start + 5);

    // Stop and start: every connection starts afresh.
    source.stop();
    tick(source, 1s);
    source.start();
    source.waitUntilIdle();
    EXPECT_EQ(last().at(0).firstSeen, start + 6);
}

TEST_F(FlowSourceTest, SamplesRunWithoutAHandlerAndKeepTheKnownFlows) {
    SocketTableFlowSource source(1, table.scanner());
    table.set({{process(7), {connection(1), connection(2), connection(1)}}});
    const double start = nowSeconds();
    source.start();
    source.waitUntilIdle();
    tick(source, 1s);
    collect(source);
    tick(source, 1s);
    auto flows = last();
    ASSERT_EQ(flows.size(), 2u);  // the same key twice in one sample counts once
    for (const auto& flow : flows) EXPECT_EQ(flow.firstSeen, start);
}

}  // namespace
}  // namespace pellory::net
