#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <set>

#include "CoreKit/logs/DiagnosticLog.h"
#include "NetKit/FlowMonitor.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/files/FileWriter.h"
#include "PlatformKit/testing/ManualWork.h"
#include "PlatformKit/testing/TemporaryHome.h"

namespace pellory::net {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A source the test drives: start() answers as scripted, deliver() hands over a batch as a
// source's own queue would.
class ScriptedSource final : public FlowSource {
public:
    ScriptedSource(FlowScope scope, std::expected<void, std::string> startResult)
        : scope_(scope), startResult_(std::move(startResult)) {}
    FlowScope scope() const override { return scope_; }
    bool canBlock() const override { return false; }
    bool isRunning() const override { return running_; }
    void setOnFlows(Handler handler) override { handler_ = std::move(handler); }
    std::expected<void, std::string> start() override {
        ++starts;
        if (startResult_) running_ = true;
        return startResult_;
    }
    void stop() override {
        ++stops;
        running_ = false;
    }
    void deliver(std::vector<Flow> batch) {
        if (handler_) handler_(std::move(batch));
    }
    void drop() { running_ = false; }

    int starts = 0;
    int stops = 0;

private:
    FlowScope scope_;
    std::expected<void, std::string> startResult_;
    bool running_ = false;
    Handler handler_;
};

Flow flow(std::string path, std::string remote, std::uint16_t port = 443, std::int32_t pid = 10, double firstSeen = 0,
          std::string name = "") {
    Flow f;
    f.pid = pid;
    f.processStartedAt = 1000;
    f.name = name.empty() ? path.substr(path.rfind('/') + 1) : name;
    f.executablePath = std::move(path);
    f.local = {"10.0.0.5", static_cast<std::uint16_t>(40000 + port % 1000), false};
    f.remote = {std::move(remote), port, false};
    f.firstSeen = firstSeen;
    f.lastSeen = firstSeen;
    return f;
}

class FlowMonitorTest : public ::testing::Test {
protected:
    platform::ManualMainLoop loop;
    platform::testing::TemporaryHome home;
    DiagnosticLog log{home.path() / "logs"};
    fs::path folder = home.path() / "support";

    std::vector<std::shared_ptr<ScriptedSource>> tableSources;
    std::vector<int> intervals;
    std::vector<std::shared_ptr<ScriptedSource>> extensionSources;
    std::expected<void, std::string> extensionStart;
    std::map<std::string, std::string> resolvable;
    std::set<std::int32_t> systemPids;
    std::vector<std::pair<std::int32_t, std::string>> asked;
    // Last: the work it still holds at the end runs while the rest is there.
    platform::testing::ManualWork work;

    FlowMonitor::Options options(double learningStartedAt = 0) {
        return {.directory = folder,
                .muted = {},
                .alertOnNewApps = true,
                .alertOnNewHosts = true,
                .sampleSeconds = 3,
                .learningStartedAt = learningStartedAt,
                .source =
                    [this](int seconds) {
                        intervals.push_back(seconds);
                        auto source = std::make_shared<ScriptedSource>(FlowScope::ownUserPolled(seconds),
                                                                       std::expected<void, std::string>{});
                        tableSources.push_back(source);
                        return source;
                    },
                .extensionSource =
                    [this] {
                        auto source = std::make_shared<ScriptedSource>(FlowScope::systemWideLive(), extensionStart);
                        extensionSources.push_back(source);
                        return source;
                    },
                .resolver =
                    [this](HostResolver::Handler handler) {
                        return std::make_shared<HostResolver>(
                            std::move(handler),
                            [this](const std::string& address) -> std::optional<std::string> {
                                auto found = resolvable.find(address);
                                if (found == resolvable.end()) return std::nullopt;
                                return found->second;
                            },
                            std::set<std::string>{});
                    },
                .log = &log,
                .isSystemProcess =
                    [this](std::int32_t pid, const std::string& path) {
                        asked.emplace_back(pid, path);
                        return systemPids.contains(pid);
                    }};
    }
    // The main queue and the work it sends off it, until neither has anything left.
    void settle() {
        do {
            work.runAll();
            loop.runUntilIdle();
        } while (work.pending() > 0);
    }
    double now() { return std::chrono::duration<double>(loop.clock().now().time_since_epoch()).count(); }
    // Saves are written on the file writer, a work queue: what it holds goes to disk first.
    fs::path seenFile() {
        work.runAll();
        platform::files::flushWrites();
        return folder / "network-seen.json";
    }
    std::string notes() {
        log.flush();
        return log.contents();
    }
};

// The cases that fill a table to its bound: each a suite of its own, so each stays within its time
// limit on a loaded machine.
class FlowMonitorMemoryTest : public FlowMonitorTest {};
class FlowMonitorNameTableTest : public FlowMonitorTest {};

TEST_F(FlowMonitorTest, WatchersStartTheSourceOnceAndTheLastOneStopsItAndSaves) {
    auto monitor = FlowMonitor::create(options());
    monitor->addWatcher();
    monitor->addWatcher();
    ASSERT_EQ(tableSources.size(), 1u);
    EXPECT_EQ(tableSources[0]->starts, 1);
    EXPECT_TRUE(monitor->isRunning());
    tableSources[0]->deliver({flow("/usr/bin/curl", "93.184.216.34", 443, 10, now())});
    loop.runUntilIdle();
    EXPECT_EQ(monitor->flowCount(), 1u);
    ASSERT_EQ(monitor->apps().size(), 1u);

    monitor->removeWatcher();
    EXPECT_TRUE(monitor->isRunning());
    EXPECT_FALSE(fs::exists(seenFile()));
    monitor->removeWatcher();
    EXPECT_FALSE(monitor->isRunning());
    EXPECT_EQ(tableSources[0]->stops, 1);
    EXPECT_TRUE(monitor->apps().empty());
    EXPECT_EQ(monitor->flowCount(), 0u);
    EXPECT_TRUE(fs::exists(seenFile()));
    EXPECT_EQ(SeenFile(seenFile()).load().appCount(), 1u);

    fs::remove(seenFile());
    monitor->removeWatcher();
    EXPECT_EQ(monitor->watcherCount(), 0);
    EXPECT_TRUE(fs::exists(seenFile()));
}

TEST_F(FlowMonitorTest, AnExtensionThatCannotStartFallsBackToTheSocketTable) {
    extensionStart = std::unexpected(std::string("The network filter is not running."));
    auto monitor = FlowMonitor::create(options());
    monitor->useExtension(true);
    EXPECT_TRUE(extensionSources.empty());  // no watcher yet: nothing starts
    monitor->addWatcher();
    ASSERT_EQ(extensionSources.size(), 1u);
    ASSERT_EQ(tableSources.size(), 1u);
    EXPECT_TRUE(monitor->isRunning());
    EXPECT_EQ(monitor->scope(), FlowScope::ownUserPolled(3));
    EXPECT_FALSE(monitor->prefersExtension());
    EXPECT_TRUE(monitor->fallbackReason());
    const auto text = notes();
    EXPECT_NE(text.find("[network] could not start: The network filter is not running."), std::string::npos);
    EXPECT_NE(text.find("[network] falling back to the socket table"), std::string::npos);
}

TEST_F(FlowMonitorTest, WithoutAnExtensionSourcePreferringItFallsBackAtOnce) {
    auto settings = options();
    settings.extensionSource = nullptr;
    auto monitor = FlowMonitor::create(std::move(settings));
    monitor->useExtension(true);
    monitor->addWatcher();
    EXPECT_TRUE(monitor->isRunning());
    EXPECT_EQ(tableSources.size(), 1u);
}

TEST_F(FlowMonitorTest, AFailedSocketTableStartLeavesTheMonitorIdle) {
    auto settings = options();
    settings.source = [](int seconds) {
        return std::make_shared<ScriptedSource>(FlowScope::ownUserPolled(seconds),
                                                std::unexpected(std::string("The socket table cannot be read.")));
    };
    auto monitor = FlowMonitor::create(std::move(settings));
    monitor->addWatcher();
    EXPECT_FALSE(monitor->isRunning());
}

TEST_F(FlowMonitorTest, ASilentFilterSourceIsNoticedAndTheMonitorFallsBackWithoutShowingOldData) {
    struct Case {
        const char* name;
        bool dropsFirst;
    };
    for (const Case c : {Case{"stops answering", false}, Case{"reports it is not running", true}}) {
        SCOPED_TRACE(c.name);
        tableSources.clear();
        extensionSources.clear();
        auto monitor = FlowMonitor::create(options());
        monitor->useExtension(true);
        monitor->addWatcher();
        ASSERT_EQ(extensionSources.size(), 1u);
        EXPECT_TRUE(monitor->scope().isSystemWide());
        auto extension = extensionSources[0];
        // Batches keep it alive.
        for (int i = 0; i < 6; ++i) {
            extension->deliver({flow("/usr/sbin/sshd", "198.51.100.7", 22, 77, now())});
            loop.advance(2s);
        }
        EXPECT_TRUE(tableSources.empty());
        EXPECT_EQ(monitor->flowCount(), 1u);
        if (c.dropsFirst) extension->drop();
        loop.advance(std::chrono::seconds(static_cast<int>(FlowMonitor::silenceLimit)));
        ASSERT_EQ(tableSources.size(), 1u);
        EXPECT_EQ(extension->stops, 1);
        EXPECT_FALSE(monitor->scope().isSystemWide());
        EXPECT_TRUE(monitor->apps().empty());
        ASSERT_TRUE(monitor->fallbackReason());
        EXPECT_EQ(*monitor->fallbackReason(),
                  "The network filter stopped answering, so connections are read from the socket table.");
        // A batch of the old source that was still on its way is not shown.
        extension->deliver({flow("/usr/sbin/sshd", "198.51.100.7", 22, 77, now())});
        loop.runUntilIdle();
        EXPECT_TRUE(monitor->apps().empty());
        // Choosing the filter again clears the reason.
        monitor->useExtension(true);
        EXPECT_FALSE(monitor->fallbackReason());
        monitor->removeWatcher();
    }
}

TEST_F(FlowMonitorTest, TheSeenStoreIsSavedAtMostEveryThirtySecondsWhileBatchesArrive) {
    auto monitor = FlowMonitor::create(options());
    monitor->addWatcher();
    auto source = tableSources[0];
    std::vector<double> writes;
    for (int second = 0; second <= 70; second += 2) {
        source->deliver({flow("/usr/bin/curl", "93.184.216." + std::to_string(second), 443, 10, now())});
        loop.runUntilIdle();
        if (fs::exists(seenFile())) {
            writes.push_back(second);
            fs::remove(seenFile());
        }
        loop.advance(2s);
    }
    // Batches every 2 seconds never postpone the save beyond 30 seconds.
    ASSERT_GE(writes.size(), 2u);
    EXPECT_LE(writes[0], 30);
    EXPECT_LE(writes[1] - writes[0], 30);
}

TEST_F(FlowMonitorTest, QuitStopsTheSourceAndWritesTheStore) {
    auto monitor = FlowMonitor::create(options());
    monitor->addWatcher();
    tableSources[0]->deliver({flow("/usr/bin/curl", "93.184.216.34")});
    loop.runUntilIdle();
    monitor->quit();
    EXPECT_EQ(tableSources[0]->stops, 1);
    EXPECT_EQ(SeenFile(seenFile()).load().appCount(), 1u);
}

TEST_F(FlowMonitorTest, LearningStartsFromTheStoredStartOrNow) {
    const double stored = now() - 100;
    auto monitor = FlowMonitor::create(options(stored));
    EXPECT_DOUBLE_EQ(monitor->learningEndsAt(), stored + 900);
    EXPECT_TRUE(monitor->isLearning(stored + 899));
    EXPECT_FALSE(monitor->isLearning(stored + 900));
    for (double none : {0.0, -5.0}) {
        auto fresh = FlowMonitor::create(options(none));
        EXPECT_DOUBLE_EQ(fresh->learningEndsAt(), now() + 900);
    }
}

TEST_F(FlowMonitorTest, ForgettingEverythingStartsALearningPeriodThatSurvivesARelaunch) {
    double storedStart = now() - 5000;  // the setting, long past its learning period
    auto monitor = FlowMonitor::create(options(storedStart));
    monitor->onLearningStarted = [&](double at) { storedStart = at; };
    monitor->mute({"/usr/bin/ssh", "ssh"});
    monitor->addWatcher();
    // New programs are gathered for a minute before they are announced.
    for (int i = 0; i < 2; ++i) {
        tableSources[0]->deliver({flow("/usr/bin/curl", "93.184.216.34", 443, 10, now())});
        loop.runUntilIdle();
        loop.advance(60s);
    }
    ASSERT_EQ(monitor->recentAlerts().size(), 1u);
    const double forgotAt = now();
    monitor->forgetEverything();
    EXPECT_EQ(monitor->seenAppCount(), 0u);
    EXPECT_TRUE(monitor->recentAlerts().empty());
    EXPECT_EQ(monitor->mutedPaths(), std::vector<std::string>{"/usr/bin/ssh"});
    EXPECT_EQ(SeenFile(seenFile()).load().appCount(), 0u);
    EXPECT_DOUBLE_EQ(storedStart, forgotAt);
    EXPECT_TRUE(monitor->isLearning(forgotAt + 10));
    monitor->quit();

    // The next launch reads the setting: still learning, so the forgotten programs are not announced.
    auto relaunched = FlowMonitor::create(options(storedStart));
    int alerts = 0;
    relaunched->onAlert = [&](const Alert&) { ++alerts; };
    relaunched->addWatcher();
    for (int i = 0; i < 2; ++i) {
        tableSources.back()->deliver({flow("/usr/bin/wget", "93.184.216.35", 443, 11, now())});
        loop.runUntilIdle();
        loop.advance(61s);
    }
    EXPECT_TRUE(relaunched->isLearning(now()));
    EXPECT_EQ(alerts, 0);
}

TEST_F(FlowMonitorTest, AlertsAfterLearningGoToTheHandlerAndTheRecentList) {
    auto monitor = FlowMonitor::create(options(now() - 1000));
    std::vector<std::string> handled;
    monitor->onAlert = [&](const Alert& alert) { handled.push_back(alert.app.executablePath); };
    monitor->addWatcher();
    for (int i = 0; i < 2; ++i) {
        tableSources[0]->deliver({flow("/usr/bin/curl", "93.184.216.34")});
        loop.runUntilIdle();
        if (i == 0) {
            EXPECT_TRUE(handled.empty());
        }
        loop.advance(60s);
    }
    ASSERT_EQ(handled, std::vector<std::string>{"/usr/bin/curl"});
    ASSERT_EQ(monitor->recentAlerts().size(), 1u);
    EXPECT_TRUE(monitor->recentAlerts()[0].isNewApp);
}

TEST_F(FlowMonitorTest, ProgramsAreGroupedNamedAndOrderedForDisplay) {
    const double t = 1'000'000;
    const std::vector<Flow> batch{
        flow("/opt/sync/agent", "9.9.9.9", 53, 3, t - 1000, "Sync"),
        flow("/opt/sync/tool", "10.0.0.2", 443, 4, t - 1000, "Sync"),
        flow("/opt/sync/tool", "10.0.0.2", 80, 5, t - 1000, "Sync"),
        flow("/usr/local/bin/Sync", "1.1.1.1", 443, 6, t - 1000, "Sync"),
        flow("/usr/bin/quiet", "8.8.8.8", 443, 7, t - 1000),
        flow("/usr/bin/quiet", "8.8.4.4", 443, 7, t - 1000),
        flow("/usr/bin/quiet", "8.8.4.5", 443, 7, t - 1000),
        flow("/usr/bin/fresh", "9.9.9.9", 443, 8, t - 10),
        flow("/usr/bin/fresher", "9.9.9.9", 443, 9, t - 5),
        flow("/home/ana/sync", "1.0.0.1", 443, 12, t - 1000, "sync"),
    };
    const auto rows = FlowMonitor::group(batch, {"/usr/bin/quiet"}, t);
    std::vector<std::string> names;
    for (const auto& row : rows) names.push_back(row.displayName);
    // Newest new host first; then more flows; then by name without regard to case.
    EXPECT_EQ(names,
              (std::vector<std::string>{"fresher", "fresh", "quiet", "Sync (tool)", "Sync", "sync", "Sync (agent)"}));
    const auto& tool = rows[3];
    EXPECT_EQ(tool.pids, (std::vector<std::int32_t>{4, 5}));
    EXPECT_EQ(tool.hostCount, 1);
    EXPECT_EQ(tool.flows[0].remote.port, 80);
    EXPECT_FALSE(tool.lastNewHost);
    EXPECT_EQ(rows[0].lastNewHost, t - 5);
    EXPECT_TRUE(rows[2].isMuted);
    EXPECT_FALSE(rows[3].isMuted);

    const auto mixed =
        FlowMonitor::group({flow("/usr/bin/dig", "9.9.9.9", 53), flow("/usr/bin/dig", "10.0.0.2", 443)}, {}, t);
    EXPECT_EQ(mixed[0].flows[0].remote.address, "10.0.0.2");  // text order, not numeric
}

// Flows of one process are one row, whichever of them was read with its path or its name, and so
// are the flows of every process of one program file; a process known by no program file stays
// itself, and a pid used again is another process.
TEST_F(FlowMonitorTest, FlowsOfOneProcessAndOfOneProgramFileAreOneRow) {
    const double t = 1'000'000;
    const auto of = [](std::string path, std::string name, std::int32_t pid, double startedAt, std::string remote,
                       double firstSeen) {
        auto f = flow(std::move(path), std::move(remote), 443, pid, firstSeen, "x");
        f.name = std::move(name);
        f.processStartedAt = startedAt;
        return f;
    };
    using Rows = std::multiset<std::tuple<std::string, std::size_t, std::size_t>>;  // name, flows, pids
    struct Case {
        const char* what;
        std::vector<Flow> batch;
        Rows rows;
    };
    std::vector<Flow> oneShots;
    for (std::int32_t pid = 100; pid < 120; ++pid)
        oneShots.push_back(of("/usr/bin/bash", "bash", pid, 2000 + pid, "10.0.0." + std::to_string(pid - 99), t));
    std::vector<Flow> oneShotsSomeUnnamed = oneShots;
    oneShotsSomeUnnamed[3].name.clear();
    oneShotsSomeUnnamed[7].name.clear();
    const Case cases[] = {
        {"one process read without its name, with it, and with the program it ran before",
         {of("/usr/bin/python3.11", "", 7, 1000, "192.0.2.1", t - 3),
          of("/usr/bin/python3.11", "python3", 7, 1000, "192.0.2.2", t - 2),
          of("/usr/bin/python3", "python3", 7, 1000, "192.0.2.3", t - 5),
          of("", "python3", 7, 1000, "192.0.2.4", t - 1)},
         {{"python3", 4, 1}}},
        {"one-shots of one program file", oneShots, {{"bash", 20, 20}}},
        {"one-shots of one program file, some read without a name", oneShotsSomeUnnamed, {{"bash", 20, 20}}},
        {"one process gone before its path was read, its name read once",
         {of("", "", 50, 1000, "192.0.2.1", t), of("", "curl", 50, 1000, "192.0.2.2", t)},
         {{"A process that called itself “curl”", 2, 1}}},
        {"a pid used again by another process",
         {of("", "curl", 50, 1000, "192.0.2.1", t), of("", "curl", 50, 3000, "192.0.2.2", t),
          of("/usr/bin/curl", "curl", 60, 1000, "192.0.2.3", t)},
         {{"A process that called itself “curl” (pid 50)", 1, 1},
          {"A process that called itself “curl” (pid 50)", 1, 1},
          {"curl", 1, 1}}},
        {"processes of two program files of one name",
         {of("/usr/bin/python3.11", "python3", 7, 1000, "192.0.2.1", t),
          of("/opt/py/bin/python3.11", "python3", 8, 1000, "192.0.2.2", t)},
         {{"python3 (python3.11)", 1, 1}, {"python3 (python3.11)", 1, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rows rows;
        for (const auto& row : FlowMonitor::group(c.batch, {}, t)) {
            rows.emplace(row.displayName, row.flows.size(), row.pids.size());
            // A row names a program file only where its key is one.
            EXPECT_EQ(row.executablePath.empty(), !row.id().starts_with('/'));
        }
        EXPECT_EQ(rows, c.rows);
    }

    // The monitor alerts and remembers as it shows: the process is one program.
    auto monitor = FlowMonitor::create(options(now() - 1000));
    std::vector<std::string> alerted;
    monitor->onAlert = [&](const Alert& alert) { alerted.push_back(alert.displayName); };
    monitor->addWatcher();
    tableSources[0]->deliver(cases[0].batch);
    loop.runUntilIdle();
    ASSERT_EQ(monitor->apps().size(), 1u);
    EXPECT_EQ(monitor->apps()[0].id(), "/usr/bin/python3.11");
    loop.advance(60s);
    tableSources[0]->deliver({});
    loop.runUntilIdle();
    EXPECT_EQ(alerted, std::vector<std::string>{"python3"});
    monitor->quit();
    EXPECT_EQ(SeenFile(seenFile()).load().appCount(), 1u);
}

// Programs installed with apt (curl, a browser) are not the system's: only a packaged program the
// service manager runs is, as the Monitors tab decides it, and the question is asked off the main thread.
TEST_F(FlowMonitorTest, TheSystemTagFollowsThePackageDatabaseAndTheServiceManager) {
    systemPids = {20};
    auto monitor = FlowMonitor::create(options());
    monitor->addWatcher();
    tableSources[0]->deliver({flow("/usr/bin/curl", "93.184.216.34", 443, 10, now()),
                              flow("/usr/lib/systemd/systemd-resolved", "9.9.9.9", 53, 20, now()),
                              flow("/usr/bin/python3", "10.0.0.2", 443, 30, now()),
                              flow("/usr/bin/python3", "10.0.0.3", 443, 31, now())});
    loop.runUntilIdle();
    auto systemOf = [&](const std::string& path) {
        for (const auto& row : monitor->apps())
            if (row.executablePath == path) return row.isSystem;
        ADD_FAILURE() << "no row for " << path;
        return false;
    };
    // Nothing is known until the answers are back.
    EXPECT_FALSE(systemOf("/usr/lib/systemd/systemd-resolved"));
    EXPECT_EQ(asked.size(), 0u);
    settle();
    EXPECT_EQ(asked.size(), 4u);
    EXPECT_TRUE(systemOf("/usr/lib/systemd/systemd-resolved"));
    EXPECT_FALSE(systemOf("/usr/bin/curl"));
    EXPECT_FALSE(systemOf("/usr/bin/python3"));

    // One python3 the service manager runs beside one the user started: the row is not the system's.
    systemPids = {20, 32};
    tableSources[0]->deliver(
        {flow("/usr/bin/python3", "10.0.0.2", 443, 32, now()), flow("/usr/bin/python3", "10.0.0.3", 443, 31, now())});
    settle();
    EXPECT_FALSE(systemOf("/usr/bin/python3"));
    // Alone, the one the service manager runs is; each process is asked once while it runs.
    const auto before = asked.size();
    tableSources[0]->deliver({flow("/usr/bin/python3", "10.0.0.2", 443, 32, now())});
    settle();
    EXPECT_TRUE(systemOf("/usr/bin/python3"));
    EXPECT_EQ(asked.size(), before);
}

// A watch on a busy machine holds every connection, its rows, the names and the processes'
// origins; once the last watcher leaves, none of it is held (reserved room included) and the
// allocator is asked, off the main thread, to give the freed pages back.
TEST_F(FlowMonitorMemoryTest, WhenTheWatchStopsWhatItHeldIsLetGoAndTheMemoryGivenBack) {
    constexpr int count = 3000;
    std::vector<Flow> batch;
    for (int index = 0; index < count; ++index) {
        const auto remote = "198.51.100." + std::to_string(index % 200);
        batch.push_back(flow("/usr/bin/program-" + std::to_string(index / 100), remote,
                             static_cast<std::uint16_t>(1000 + index), 100 + index / 100, now()));
        resolvable[remote] = "host-" + std::to_string(index % 200) + ".example";
    }
    auto monitor = FlowMonitor::create(options());
    monitor->addWatcher();
    tableSources[0]->deliver(batch);
    settle();
    const auto watching = monitor->holding();
    EXPECT_GE(watching.flows, static_cast<std::size_t>(count));
    EXPECT_GE(watching.rows, 30u);
    EXPECT_GT(watching.names, 0u);
    EXPECT_GT(watching.origins, 0u);
    const auto trims = [this] {
        const auto held = work.pendingQueues();
        return std::count(held.begin(), held.end(), "com.veskor.pellory.network.trim");
    };
    EXPECT_EQ(trims(), 0);

    // A second batch's questions are still out when the watch stops: their answers hold nothing.
    batch.push_back(flow("/usr/bin/late", "203.0.113.77", 443, 999, now()));
    resolvable["203.0.113.77"] = "late.example";
    tableSources[0]->deliver(batch);
    loop.runUntilIdle();
    ASSERT_GT(work.pending(), 0u);
    monitor->removeWatcher();
    EXPECT_EQ(monitor->holding(), FlowMonitor::Holding{});
    EXPECT_EQ(trims(), 1);
    settle();
    EXPECT_EQ(monitor->holding(), FlowMonitor::Holding{});
    EXPECT_EQ(trims(), 0);
}

TEST_F(FlowMonitorTest, ResolvedNamesReplaceAddressesAndUnresolvedOnesStay) {
    resolvable = {{"93.184.216.34", "example.org"}};
    auto monitor = FlowMonitor::create(options());
    monitor->addWatcher();
    int changes = 0;
    auto connection = monitor->changed.connect([&] { ++changes; });
    tableSources[0]->deliver({flow("/usr/bin/curl", "93.184.216.34"), flow("/usr/bin/curl", "203.0.113.9")});
    loop.runUntilIdle();
    EXPECT_EQ(monitor->label("93.184.216.34"), "93.184.216.34") << "named once the lookup answers";
    settle();
    EXPECT_EQ(monitor->label("93.184.216.34"), "example.org");
    EXPECT_EQ(monitor->label("203.0.113.9"), "203.0.113.9");
    loop.advance(std::chrono::milliseconds(250));
    EXPECT_GE(changes, 2);
}

// A monitor that ends, or stops watching, while the questions it sent off are held: they still
// run, and nothing lands on the gone monitor or through the stopped source's resolver.
TEST_F(FlowMonitorTest, QuestionsHeldPastTheirOwnerLandNowhere) {
    resolvable = {{"93.184.216.34", "example.org"}};
    struct Case {
        const char* name;
        const char* remote;
        bool monitorEnds;
        std::size_t held;
    };
    const Case cases[] = {
        {"a process's origin and its program's name", "10.0.0.2", true, 2},
        {"an origin, a program's name and a host's", "93.184.216.34", true, 3},
        {"names after the last watcher left", "93.184.216.34", false, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        asked.clear();
        auto monitor = FlowMonitor::create(options());
        monitor->addWatcher();
        tableSources.back()->deliver({flow("/usr/bin/curl", c.remote, 443, 10, now())});
        loop.runUntilIdle();
        ASSERT_EQ(work.pending(), c.held);
        if (c.monitorEnds)
            monitor.reset();
        else
            monitor->removeWatcher();
        settle();
        EXPECT_EQ(asked.size(), 1u);
        if (monitor) {
            EXPECT_EQ(monitor->label(c.remote), c.remote);
        }
    }
}

TEST_F(FlowMonitorTest, ApplyRestartsTheSourceOnlyForANewInterval) {
    auto monitor = FlowMonitor::create(options());
    monitor->addWatcher();
    monitor->apply({"/usr/bin/curl"}, true, false, 3);
    EXPECT_EQ(tableSources.size(), 1u);
    EXPECT_FALSE(fs::exists(seenFile()));
    EXPECT_EQ(monitor->mutedPaths(), std::vector<std::string>{"/usr/bin/curl"});
    monitor->apply({}, true, true, 10);
    ASSERT_EQ(tableSources.size(), 2u);
    EXPECT_EQ(intervals.back(), 10);
    EXPECT_EQ(tableSources[0]->stops, 1);
    EXPECT_TRUE(fs::exists(seenFile()));
}

// Processes gone before their path was read all carry an empty one: each stays its own program
// in the rows, the mutes, the alerts and the seen store, while known paths keep their keys.
TEST_F(FlowMonitorTest, ProcessesGoneBeforeTheirPathWasReadAreNeverMergedIntoOneProgram) {
    auto monitor = FlowMonitor::create(options(now() - 1000));
    std::vector<std::string> alerted;
    monitor->onAlert = [&](const Alert& alert) { alerted.push_back(alert.displayName); };
    monitor->addWatcher();
    auto gone = [](std::int32_t pid, double startedAt, std::string name, std::string remote) {
        auto f = flow("", std::move(remote), 443, pid, 0, std::move(name));
        f.processStartedAt = startedAt;
        return f;
    };
    tableSources[0]->deliver({
        gone(20, 1000, "curl", "93.184.216.34"),
        gone(20, 1000, "curl", "93.184.216.35"),  // the same process twice
        gone(21, 1000, "wget", "1.1.1.1"),
        gone(20, 2000, "curl", "9.9.9.9"),  // its pid used again later
        flow("/usr/bin/ssh", "10.0.0.9", 22, 30),
    });
    loop.runUntilIdle();

    std::multiset<std::pair<std::string, std::size_t>> rows;
    for (const auto& row : monitor->apps()) {
        rows.emplace(row.displayName, row.flows.size());
        EXPECT_EQ(row.executablePath, row.flows[0].executablePath);
    }
    const std::string curlPid20 = "A process that called itself “curl” (pid 20)";
    EXPECT_EQ(rows, (std::multiset<std::pair<std::string, std::size_t>>{
                        {curlPid20, 2}, {curlPid20, 1}, {"A process that called itself “wget”", 1}, {"ssh", 1}}));
    const auto curl = std::ranges::find_if(monitor->apps(), [](const AppFlows& row) { return row.flows.size() == 2; });
    ASSERT_NE(curl, monitor->apps().end());
    monitor->mute(curl->app);
    EXPECT_EQ(std::ranges::count_if(monitor->apps(), [](const AppFlows& row) { return row.isMuted; }), 1);
    EXPECT_EQ(monitor->mutedPaths().size(), 1u);

    loop.advance(60s);
    tableSources[0]->deliver({});
    loop.runUntilIdle();
    std::ranges::sort(alerted);
    // The muted curl is told of no more; the other one is.
    EXPECT_EQ(alerted, (std::vector<std::string>{"A process that called itself “curl”",
                                                 "A process that called itself “wget”", "ssh"}));

    monitor->quit();
    const auto seen = SeenFile(seenFile()).load();
    EXPECT_EQ(seen.appCount(), 4u);
    EXPECT_TRUE(seen.knowsApp({"/usr/bin/ssh", "ssh"}));
    EXPECT_FALSE(seen.knowsApp({"", ""}));
}

// A process known by no path is known only by the name it gave itself: it is never shown, muted or
// alerted as the program of that name, and muting it leaves that program alone.
TEST_F(FlowMonitorTest, AProcessKnownOnlyByItsOwnNameIsNeverTakenForTheProgramOfThatName) {
    auto options = this->options(now() - 1000);
    options.muted = {"/usr/bin/firefox"};
    auto monitor = FlowMonitor::create(std::move(options));
    std::vector<std::string> alerted;
    monitor->onAlert = [&](const Alert& alert) { alerted.push_back(alert.title()); };
    monitor->addWatcher();
    const auto claimed = [](std::int32_t pid, std::string name, std::string remote) {
        return flow("", std::move(remote), 443, pid, 0, std::move(name));
    };
    const std::vector<Flow> batch{flow("/usr/bin/firefox", "192.0.2.1", 443, 30), claimed(41, "firefox", "192.0.2.2"),
                                  claimed(42, "/opt/Firefox.app", "192.0.2.3"), claimed(43, "", "192.0.2.4")};
    tableSources[0]->deliver(batch);
    loop.runUntilIdle();

    using Row = std::pair<std::string, bool>;  // shown name, muted
    const auto rows = [&] {
        std::map<std::int32_t, Row> byPid;
        for (const auto& row : monitor->apps()) byPid[row.pids.front()] = {row.displayName, row.isMuted};
        return byPid;
    };
    const auto shown = rows();
    const std::map<std::int32_t, Row> expected{{30, {"firefox", true}},
                                               {41, {"A process that called itself “firefox”", false}},
                                               {42, {"A process that called itself “/opt/Firefox.app”", false}},
                                               {43, {"Unknown", false}}};
    EXPECT_EQ(shown, expected);

    loop.advance(60s);
    tableSources[0]->deliver({});
    loop.runUntilIdle();
    std::ranges::sort(alerted);
    EXPECT_EQ(alerted, (std::vector<std::string>{
                           "A process that called itself “/opt/Firefox.app” is using the network",
                           "A process that called itself “firefox” is using the network",
                           "Unknown is using the network",
                       }));

    // Muting the one that calls itself firefox mutes that process alone.
    alerted.clear();
    tableSources[0]->deliver(batch);
    loop.runUntilIdle();
    monitor->unmute({"/usr/bin/firefox", "firefox"});
    const auto impostor =
        std::ranges::find_if(monitor->apps(), [](const AppFlows& row) { return row.pids.front() == 41; });
    ASSERT_NE(impostor, monitor->apps().end());
    monitor->mute(impostor->app);
    EXPECT_EQ(rows().at(30), (Row{"firefox", false}));
    EXPECT_TRUE(rows().at(41).second);
    tableSources[0]->deliver({flow("/usr/bin/firefox", "192.0.2.9", 443, 30)});
    loop.runUntilIdle();
    loop.advance(60s);
    tableSources[0]->deliver({});
    loop.runUntilIdle();
    EXPECT_EQ(alerted, std::vector<std::string>{"firefox reached new hosts"});
}

// Rows and alerts name a program as the desktop does ("Firefox ESR"), asked off the main thread
// with the process that used the network; a program no entry claims keeps its process's name.
TEST_F(FlowMonitorTest, RowsAndAlertsNameAProgramByItsDesktopEntry) {
    auto options = this->options(now() - 1000);
    std::vector<std::pair<std::int32_t, std::string>> named;
    options.programName = [&](std::int32_t pid, const std::string& path) -> std::optional<std::string> {
        named.emplace_back(pid, path);
        if (path == "/usr/lib/firefox-esr/firefox-esr") return "Firefox ESR";
        if (path == "/opt/firefox-esr/firefox-esr") return "Firefox ESR";
        return std::nullopt;
    };
    auto monitor = FlowMonitor::create(std::move(options));
    std::vector<std::string> alerted;
    monitor->onAlert = [&](const Alert& alert) { alerted.push_back(alert.title()); };
    monitor->addWatcher();
    tableSources[0]->deliver({flow("/usr/lib/firefox-esr/firefox-esr", "192.0.2.1", 443, 30, 0, "firefox-esr"),
                              flow("/usr/lib/firefox-esr/firefox-esr", "192.0.2.2", 443, 31, 0, "firefox-esr"),
                              flow("/opt/firefox-esr/firefox-esr", "192.0.2.3", 443, 32, 0, "firefox-esr"),
                              flow("/usr/bin/curl", "192.0.2.4", 443, 33, 0, "curl")});
    loop.runUntilIdle();
    const auto shown = [&] {
        std::map<std::string, std::string> byPath;
        for (const auto& row : monitor->apps()) byPath[row.executablePath] = row.displayName;
        return byPath;
    };
    EXPECT_EQ(shown().at("/usr/lib/firefox-esr/firefox-esr"), "firefox-esr") << "named by its process until known";
    settle();
    EXPECT_EQ(shown(), (std::map<std::string, std::string>{
                           {"/usr/lib/firefox-esr/firefox-esr", "Firefox ESR (firefox-esr)"},
                           {"/opt/firefox-esr/firefox-esr", "Firefox ESR (firefox-esr)"},
                           {"/usr/bin/curl", "curl"},
                       }));
    std::ranges::sort(named);
    EXPECT_EQ(named, (std::vector<std::pair<std::int32_t, std::string>>{{30, "/usr/lib/firefox-esr/firefox-esr"},
                                                                        {32, "/opt/firefox-esr/firefox-esr"},
                                                                        {33, "/usr/bin/curl"}}))
        << "each program file asked once";

    loop.advance(60s);
    tableSources[0]->deliver({flow("/usr/lib/firefox-esr/firefox-esr", "192.0.2.1", 443, 30, 0, "firefox-esr")});
    settle();
    std::ranges::sort(alerted);
    EXPECT_EQ(alerted, (std::vector<std::string>{"Firefox ESR is using the network", "Firefox ESR is using the network",
                                                 "curl is using the network"}));
    EXPECT_EQ(shown(), (std::map<std::string, std::string>{{"/usr/lib/firefox-esr/firefox-esr", "Firefox ESR"}}));
}

TEST_F(FlowMonitorTest, MutingFollowsInTheRowsAtOnce) {
    auto monitor = FlowMonitor::create(options());
    monitor->addWatcher();
    tableSources[0]->deliver({flow("/usr/bin/curl", "93.184.216.34")});
    loop.runUntilIdle();
    monitor->mute(monitor->apps()[0].app);
    EXPECT_TRUE(monitor->apps()[0].isMuted);
    monitor->unmute(monitor->apps()[0].app);
    EXPECT_FALSE(monitor->apps()[0].isMuted);
}

}  // namespace
}  // namespace pellory::net

namespace pellory::net {
namespace {

TEST_F(FlowMonitorTest, ASourceThatReportsItsLossIsReplacedAtOnce) {
    auto monitor = FlowMonitor::create(options());
    monitor->useExtension(true);
    monitor->addWatcher();
    const auto generation = monitor->generation();
    monitor->sourceFailed(generation - 1, "An older source stopped.");
    EXPECT_TRUE(tableSources.empty());
    monitor->sourceFailed(generation, "The network filter went away.");
    ASSERT_EQ(tableSources.size(), 1u);
    EXPECT_TRUE(monitor->isRunning());
    EXPECT_TRUE(monitor->fallbackReason());
    EXPECT_NE(notes().find("[network] the source stopped: The network filter went away."), std::string::npos);
}

}  // namespace
}  // namespace pellory::net

namespace pellory::net {
namespace {

TEST_F(FlowMonitorNameTableTest, TheNameTableIsBoundedOldestFirst) {
    auto address = [](std::size_t i) {
        return "93." + std::to_string(i / 65536 % 256) + "." + std::to_string(i / 256 % 256) + "." +
               std::to_string(i % 256);
    };
    const std::size_t count = FlowMonitor::namesKept + 1;
    for (std::size_t i = 0; i < count; ++i) resolvable[address(i)] = "host" + std::to_string(i) + ".example";
    auto monitor = FlowMonitor::create(options());
    monitor->addWatcher();
    for (std::size_t i = 0; i < count; ++i) {
        tableSources[0]->deliver({flow("/usr/bin/curl", address(i))});
        settle();
    }
    EXPECT_EQ(monitor->label(address(0)), address(0));
    EXPECT_EQ(monitor->label(address(1)), "host1.example");
    EXPECT_EQ(monitor->label(address(count - 1)), "host" + std::to_string(count - 1) + ".example");
}

// A busy machine: what the main thread takes from a reading follows the programs and hosts shown,
// not the connections made.
TEST_F(FlowMonitorTest, ABusyProgramsRowKeepsItsNewestConnectionsAndCountsThemAll) {
    auto monitor = FlowMonitor::create(options());
    monitor->addWatcher();
    const std::size_t made = FlowMonitor::flowsKeptPerProgram * 3 + 7;
    std::vector<Flow> batch;
    for (std::size_t i = 0; i < made; ++i) {
        auto one = flow("/usr/bin/server", "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250), 443,
                        static_cast<std::int32_t>(100 + i % 5), now() - static_cast<double>(made - i));
        one.local.port = static_cast<std::uint16_t>(20000 + i);
        batch.push_back(one);
    }
    std::shuffle(batch.begin(), batch.end(), std::mt19937(7));
    batch.push_back(flow("/usr/bin/ssh", "192.0.2.1", 22, 9, now() - 5000));
    tableSources[0]->deliver(batch);
    loop.runUntilIdle();
    EXPECT_EQ(monitor->flowCount(), made + 1);
    ASSERT_EQ(monitor->apps().size(), 2u);
    const auto& busy = monitor->apps()[0];
    EXPECT_EQ(busy.executablePath, "/usr/bin/server");
    EXPECT_EQ(busy.flowCount, made);
    EXPECT_EQ(busy.hostCount, static_cast<std::int64_t>(made));
    EXPECT_EQ(busy.pids, (std::vector<std::int32_t>{100, 101, 102, 103, 104}));
    ASSERT_EQ(busy.flows.size(), FlowMonitor::flowsKeptPerProgram);
    const double oldestKept = now() - static_cast<double>(FlowMonitor::flowsKeptPerProgram);
    for (const auto& kept : busy.flows) EXPECT_GE(kept.firstSeen, oldestKept) << kept.remote.address;
    EXPECT_TRUE(std::is_sorted(busy.flows.begin(), busy.flows.end(),
                               [](const Flow& a, const Flow& b) { return a.remote.address < b.remote.address; }));
    EXPECT_EQ(monitor->apps()[1].flowCount, 1u);
    EXPECT_EQ(monitor->apps()[1].flows.size(), 1u);
}

TEST_F(FlowMonitorTest, AReadingsNewProcessesAreAskedAboutInOneQuestion) {
    auto monitor = FlowMonitor::create(options());
    monitor->addWatcher();
    std::vector<Flow> batch;
    // Private addresses are never looked up, so only the processes' origins are asked, and the
    // desktop's name of their one program file.
    for (int i = 0; i < 40; ++i) batch.push_back(flow("/usr/bin/fetch", "10.9.0." + std::to_string(i), 443, 50 + i));
    systemPids = {50};
    tableSources[0]->deliver(batch);
    loop.runUntilIdle();
    EXPECT_EQ(work.pendingQueues(), (std::vector<std::string>{"com.veskor.pellory.network.program-names",
                                                              "com.veskor.pellory.network.origins"}));
    settle();
    EXPECT_EQ(asked.size(), 40u);
    // Known processes are not asked again; a new one is, alone.
    batch.push_back(flow("/usr/bin/fetch", "10.9.1.1", 443, 99));
    tableSources[0]->deliver(batch);
    loop.runUntilIdle();
    EXPECT_EQ(work.pending(), 1u);
    settle();
    ASSERT_EQ(asked.size(), 41u);
    EXPECT_EQ(asked.back().first, 99);
}

TEST_F(FlowMonitorTest, NamesAndOriginsAnsweredInABurstAreShownOnceAfterTheirInterval) {
    std::vector<Flow> batch;
    for (int i = 0; i < 40; ++i) {
        const auto address = "203.0.113." + std::to_string(i);
        resolvable[address] = "host" + std::to_string(i) + ".example";
        batch.push_back(flow("/usr/lib/systemd/systemd-resolved", address, 53, 20 + i, now()));
        systemPids.insert(20 + i);
    }
    auto monitor = FlowMonitor::create(options());
    monitor->addWatcher();
    int changes = 0;
    auto connection = monitor->changed.connect([&] { ++changes; });
    tableSources[0]->deliver(batch);
    loop.runUntilIdle();
    EXPECT_EQ(changes, 1) << "the reading itself is shown at once";
    settle();
    // Every answer is taken at once; the rows and names are current, and shown once.
    EXPECT_EQ(monitor->label("203.0.113.5"), "host5.example");
    ASSERT_EQ(monitor->apps().size(), 1u);
    EXPECT_TRUE(monitor->apps()[0].isSystem);
    EXPECT_EQ(changes, 1);
    loop.advance(std::chrono::milliseconds(249));
    EXPECT_EQ(changes, 1);
    loop.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(changes, 2);
    loop.advance(5s);
    EXPECT_EQ(changes, 2);
}

}  // namespace
}  // namespace pellory::net
