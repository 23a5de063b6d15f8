#include <gtest/gtest.h>

#include "PlatformKit/dispatch/MainQueue.h"
#include "netshared/AlertEngine.h"

namespace pellory::net {
namespace {

constexpr double t0 = 1'000'000;

Flow flow(std::string path, std::string remote, std::string name = "proc", FlowState state = FlowState::established) {
    return {7,  1, std::move(name), std::move(path), {"10.0.0.2", 50000, false}, {std::move(remote), 443, false}, state,
            t0, t0};
}

class AlertEngineTest : public ::testing::Test {
protected:
    platform::ManualMainLoop loop;  // the seen store's stamps come from the installed clock
    // Learning already over at t0 unless a test says otherwise.
    AlertEngine engine{AlertPolicy::standard(), t0 - 10'000, SeenStore{}};

    std::vector<Alert> at(double now, std::vector<Flow> flows, bool apps = true, bool hosts = true) {
        return engine.observe(flows, now, apps, hosts);
    }
};

TEST_F(AlertEngineTest, ListeningAndRemotelessFlowsChangeNothing) {
    at(t0, {flow("/a", "192.0.2.1", "a", FlowState::listening), flow("/a", "")});
    EXPECT_EQ(engine.seen().appCount(), 0u);
    EXPECT_EQ(engine.waitingCount(), 0u);
}

TEST_F(AlertEngineTest, EntryCoalescesForTheWindowThenPostsOnce) {
    EXPECT_TRUE(at(t0, {flow("/usr/bin/a", "192.0.2.1", "a")}).empty());
    EXPECT_TRUE(at(t0 + 30, {flow("/usr/bin/a", "192.0.2.2", "a"), flow("/usr/bin/a", "192.0.2.1", "a")}).empty());
    EXPECT_EQ(engine.waitingCount(), 1u);
    auto alerts = at(t0 + 60, {});
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0], (Alert{{"/usr/bin/a", "a"}, "a", {"192.0.2.1", "192.0.2.2"}, 2, true, 0}));
    EXPECT_EQ(alerts[0].title(), "a is using the network");
    EXPECT_EQ(alerts[0].body(), "Connected to 192.0.2.1 and 192.0.2.2.");
    EXPECT_EQ(engine.waitingCount(), 0u);
    // Known now: the same hosts never alert again, a new host does.
    at(t0 + 100, {flow("/usr/bin/a", "192.0.2.1", "a")});
    EXPECT_EQ(engine.waitingCount(), 0u);
    at(t0 + 100, {flow("/usr/bin/a", "192.0.2.9", "a")});
    auto later = at(t0 + 160, {});
    ASSERT_EQ(later.size(), 1u);
    EXPECT_FALSE(later[0].isNewApp);
    EXPECT_EQ(later[0].title(), "a reached new hosts");
}

TEST_F(AlertEngineTest, SwitchesDecideWhatQueuesButLearningAlwaysHappens) {
    struct Case {
        bool apps, hosts;
        bool knownApp;
        bool queued;
    };
    const Case cases[] = {
        {false, false, false, false}, {true, false, false, true}, {false, true, false, false},
        {true, true, false, true},    {false, true, true, true},  {true, false, true, false},
    };
    for (const auto& c : cases) {
        AlertEngine fresh(AlertPolicy::standard(), t0 - 10'000, SeenStore{});
        if (c.knownApp) fresh.observe({flow("/b", "192.0.2.1")}, t0, false, false);
        fresh.observe({flow("/b", "192.0.2.2")}, t0, c.apps, c.hosts);
        EXPECT_EQ(fresh.waitingCount(), c.queued ? 1u : 0u) << c.apps << c.hosts << c.knownApp;
        EXPECT_TRUE(fresh.seen().knows("192.0.2.2", {"/b", ""}));
    }
    // Learnt while off: switching on later raises nothing for it.
    AlertEngine off(AlertPolicy::standard(), t0 - 10'000, SeenStore{});
    off.observe({flow("/c", "192.0.2.1")}, t0, false, false);
    off.observe({flow("/c", "192.0.2.1")}, t0 + 1, true, true);
    EXPECT_EQ(off.waitingCount(), 0u);
}

TEST_F(AlertEngineTest, LearningPeriodDiscardsDueEntriesWithoutCounting) {
    AlertEngine learning(AlertPolicy::standard(), t0, SeenStore{});
    EXPECT_TRUE(learning.isLearning(t0 + 899));
    EXPECT_FALSE(learning.isLearning(t0 + 900));
    learning.observe({flow("/a", "192.0.2.1")}, t0, true, true);
    EXPECT_TRUE(learning.observe({}, t0 + 60, true, true).empty());
    EXPECT_EQ(learning.waitingCount(), 0u);
    EXPECT_EQ(learning.suppressedCount(), 0);
    // Begun one second before the period ends, due 59 seconds after: posted.
    learning.observe({flow("/b", "192.0.2.1")}, t0 + 899, true, true);
    EXPECT_TRUE(learning.observe({}, t0 + 958, true, true).empty());
    EXPECT_EQ(learning.observe({}, t0 + 959, true, true).size(), 1u);
    // Restart: a new period from now, pending entries gone.
    learning.observe({flow("/c", "192.0.2.1")}, t0 + 1000, true, true);
    learning.restart(t0 + 1001);
    EXPECT_EQ(learning.waitingCount(), 0u);
    EXPECT_EQ(learning.enabledAt(), t0 + 1001);
}

TEST_F(AlertEngineTest, HourlyBudgetHoldsBackAndHandsTheCountOn) {
    // 12 programs post at t0+60 … then a 13th is held back.
    for (int i = 0; i < 12; ++i) at(t0 + i, {flow("/p" + std::to_string(i), "192.0.2.1")});
    std::size_t posted = 0;
    for (int i = 0; i < 12; ++i) posted += at(t0 + 60 + i, {}).size();
    EXPECT_EQ(posted, 12u);
    at(t0 + 100, {flow("/late", "192.0.2.1")});
    EXPECT_TRUE(at(t0 + 160, {}).empty());
    EXPECT_EQ(engine.suppressedCount(), 1);
    // Once the oldest post is more than an hour old, the next alert carries the count.
    at(t0 + 3600 + 60, {flow("/next", "192.0.2.1")});
    auto alerts = at(t0 + 3600 + 120, {});
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].suppressed, 1);
    EXPECT_EQ(alerts[0].body(), "Connected to 192.0.2.1. 1 more went unreported while quiet.");
    EXPECT_EQ(engine.suppressedCount(), 0);
}

TEST_F(AlertEngineTest, APostExactlyAnHourOldStillCounts) {
    AlertPolicy one = AlertPolicy::standard();
    one.postsPerHour = 1;
    AlertEngine tight(one, t0 - 10'000, SeenStore{});
    tight.observe({flow("/a", "192.0.2.1")}, t0, true, true);
    ASSERT_EQ(tight.observe({}, t0 + 60, true, true).size(), 1u);
    tight.observe({flow("/b", "192.0.2.1")}, t0 + 3600, true, true);
    EXPECT_TRUE(tight.observe({}, t0 + 3660, true, true).empty());
    EXPECT_EQ(tight.suppressedCount(), 1);
}

TEST_F(AlertEngineTest, FourthDigestOfOneProgramIsHeldWhileOthersAlert) {
    for (int i = 0; i < 4; ++i) {
        at(t0 + i * 100, {flow("/a", "192.0.2." + std::to_string(i + 1))});
        EXPECT_EQ(at(t0 + i * 100 + 60, {}).size(), i < 3 ? 1u : 0u) << i;
    }
    EXPECT_EQ(engine.suppressedCount(), 1);
    at(t0 + 500, {flow("/b", "192.0.2.1")});
    EXPECT_EQ(at(t0 + 560, {}).size(), 1u);
}

TEST_F(AlertEngineTest, MutedProgramsLearnButNeverAlert) {
    engine.setMutedApps({"/m"});
    at(t0, {flow("/m", "192.0.2.1")});
    EXPECT_EQ(engine.waitingCount(), 0u);
    EXPECT_TRUE(engine.seen().knowsApp({"/m", ""}));
    // Muted after its entry began: no alert and no count.
    at(t0, {flow("/later", "192.0.2.1")});
    engine.setMutedApps({"/m", "/later"});
    EXPECT_TRUE(at(t0 + 60, {}).empty());
    EXPECT_EQ(engine.suppressedCount(), 0);
}

TEST_F(AlertEngineTest, RenameReplacesEveryOccurrenceInPendingOnly) {
    at(t0, {flow("/a", "a"), flow("/a", "b")});
    engine.rename("a", "b");
    auto alerts = at(t0 + 60, {});
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].hosts, (std::vector<std::string>{"b", "b"}));
}

TEST_F(AlertEngineTest, BigEntriesKeepTwentyNamesAndShowThree) {
    std::vector<Flow> flows;
    for (int i = 0; i < 25; ++i) flows.push_back(flow("/a", "198.51.100." + std::to_string(i)));
    at(t0, flows);
    auto alerts = at(t0 + 60, {});
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].hostCount, 25);
    EXPECT_EQ(alerts[0].hosts.size(), 3u);
    EXPECT_EQ(alerts[0].body(), "Reached 25 new hosts. First was 198.51.100.0.");

    AlertPolicy zero = AlertPolicy::standard();
    zero.namesInDigest = 0;
    AlertEngine one(zero, t0 - 10'000, SeenStore{});
    one.observe({flow("/a", "x"), flow("/a", "y")}, t0, true, true);
    EXPECT_EQ(one.observe({}, t0 + 60, true, true).at(0).hosts, std::vector<std::string>{"x"});
}

// The desktop's name for a program is the program's side to add (FlowMonitor); a folder's name
// is no application on Linux.
TEST_F(AlertEngineTest, DisplayNameComesFromTheProcessThenUnknown) {
    at(t0, {flow("/opt/Viewer.app/bin/viewer", "192.0.2.1", "viewer"), flow("/usr/bin/x", "192.0.2.1", "x"),
            flow("/usr/bin/y", "192.0.2.1", "")});
    auto alerts = at(t0 + 60, {});
    ASSERT_EQ(alerts.size(), 3u);
    std::set<std::string> names;
    for (const auto& alert : alerts) names.insert(alert.displayName);
    EXPECT_EQ(names, (std::set<std::string>{"viewer", "x", "Unknown"}));
}

TEST(AlertBody, Wordings) {
    struct Case {
        std::int64_t count;
        std::vector<std::string> hosts;
        std::int64_t suppressed;
        std::string body;
    };
    const Case cases[] = {
        {0, {}, 0, "A connection was opened."},
        {1, {"a"}, 0, "Connected to a."},
        {2, {"a", "b"}, 0, "Connected to a and b."},
        {3, {"a", "b", "c"}, 0, "Connected to a, b and c."},
        {2, {"a"}, 0, "Connected to a."},
        {1, {}, 0, "Reached 1 new hosts."},
        {7, {"a", "b", "c"}, 2, "Reached 7 new hosts. First was a. 2 more went unreported while quiet."},
        {0, {}, 1, "A connection was opened. 1 more went unreported while quiet."},
    };
    for (const auto& c : cases) {
        Alert alert{{"/a", "a"}, "A", c.hosts, c.count, false, c.suppressed};
        EXPECT_EQ(alert.body(), c.body);
    }
}

}  // namespace
}  // namespace pellory::net
