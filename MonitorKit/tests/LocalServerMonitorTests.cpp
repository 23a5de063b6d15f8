#include "MonitorKit/LocalServerMonitor.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <map>

#include "CoreKit/logs/DiagnosticLog.h"
#include "MonitorKit/tests/ListenerChild.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/testing/ManualWork.h"
#include "PlatformKit/testing/OffMainThread.h"
#include "PlatformKit/testing/TemporaryHome.h"

namespace pellory {
namespace {

using platform::testing::offMainThread;
using platform::testing::TemporaryHome;

LocalServer makeServer(std::int32_t pid, std::string name, std::vector<std::uint16_t> ports, double startedAt = 1000) {
    LocalServer s;
    s.pid = pid;
    s.name = std::move(name);
    s.ports = std::move(ports);
    s.startedAt = startedAt;
    s.executablePath = "/home/me/.local/bin/" + s.name;
    s.parentPID = 700;
    return s;
}

// A scripted process table: which processes live, what the listing shows, how signals end.
struct FakeSystem {
    std::map<std::int32_t, ProcessIdentityReading> alive;
    std::vector<LocalServer> listing;
    // What the listing becomes once the restart delay began (a replacement, or nothing).
    std::optional<std::vector<LocalServer>> listingAfterSignal;
    std::vector<std::pair<std::int32_t, int>> signals;
    std::optional<int> signalError;  // for real signals
    int probesBeforeGone = -1;       // -1: never goes
    int probes = 0;

    ProcessControl control() {
        ProcessControl c;
        c.signal = [this](std::int32_t pid, double, int signal) {
            signals.emplace_back(pid, signal);
            if (signal != 0) {
                if (signalError) return *signalError;
                if (listingAfterSignal) listing = *listingAfterSignal;
                return 0;
            }
            ++probes;
            return probesBeforeGone >= 0 && probes > probesBeforeGone ? ESRCH : 0;
        };
        c.identity = [this](std::int32_t pid) -> std::optional<ProcessIdentityReading> {
            const auto it = alive.find(pid);
            if (it == alive.end()) return std::nullopt;
            return it->second;
        };
        c.listening = [this] { return listing; };
        c.wait = [](platform::Duration duration, std::function<void()> then) {
            return platform::mainQueue().asyncAfter(duration, std::move(then));
        };
        return c;
    }
};

class StopProtocol : public ::testing::Test {
protected:
    platform::ManualMainLoop loop;
    TemporaryHome home;
    DiagnosticLog log{home.path() / "logs"};
    FakeSystem system;
    LocalServer node = makeServer(4312, "node", {3000});
    std::unique_ptr<LocalServerMonitor> monitor;

    void SetUp() override {
        system.alive[node.pid] = {node.startedAt, node.name};
        system.listing = {node};
        monitor = std::make_unique<LocalServerMonitor>(system.control(), log);
        monitor->refresh();
    }

    // Starts an attempt and runs the clock until it answers.
    StopOutcome run(bool force, const LocalServer& server) {
        std::optional<StopOutcome> outcome;
        const auto done = [&](const StopOutcome& o) { outcome = o; };
        if (force)
            monitor->forceStop(server, done);
        else
            monitor->stop(server, done);
        for (int step = 0; step < 100 && !outcome; ++step) loop.advance(std::chrono::milliseconds(100));
        EXPECT_TRUE(outcome);
        return outcome.value_or(StopOutcome{});
    }

    std::string notes() {
        log.flush();
        return log.contents();
    }
};

TEST_F(StopProtocol, AServerThatQuitsIsStoppedAndItsPortFree) {
    system.probesBeforeGone = 0;
    system.listingAfterSignal = std::vector<LocalServer>{};
    const auto outcome = run(false, node);
    EXPECT_TRUE(outcome.is<StopOutcome::Stopped>());
    EXPECT_EQ(outcome.message(), "node stopped.");
    EXPECT_EQ(outcome.detail(), "Port 3000 is free.");
    EXPECT_TRUE(outcome.freedThePort());
    EXPECT_EQ(system.signals, (std::vector<std::pair<std::int32_t, int>>{{4312, SIGTERM}, {4312, 0}}));
    EXPECT_TRUE(monitor->stopping().empty());
    EXPECT_TRUE(monitor->servers().empty());
    EXPECT_FALSE(monitor->standingStopWarning());
    const auto text = notes();
    EXPECT_NE(text.find("[servers] asking node (pid 4312) on 3000"), std::string::npos) << text;
    EXPECT_NE(text.find("[servers] node stopped"), std::string::npos) << text;
}

TEST_F(StopProtocol, AServerThatStaysIsIgnoredAfterTenChecksAndThenOffersForceStop) {
    const auto other = makeServer(5000, "ruby", {4000});
    system.listing = {node, other};
    monitor->refresh();

    const auto outcome = run(false, node);
    EXPECT_TRUE(outcome.is<StopOutcome::Ignored>());
    EXPECT_EQ(outcome.message(), "node did not respond to a request to quit.");
    EXPECT_EQ(outcome.detail(), "Force Stop ends it immediately, without letting it finish what it was writing.");
    EXPECT_EQ(system.probes, 10);
    EXPECT_EQ(system.signals.front(), (std::pair<std::int32_t, int>{4312, SIGTERM}));
    EXPECT_TRUE(monitor->canForceStop(node));
    EXPECT_FALSE(monitor->canForceStop(other));
    EXPECT_EQ(monitor->standingStopWarning(), monitor->lastStop());
    EXPECT_NE(notes().find("node ignored the request: node did not respond to a request to quit."), std::string::npos);

    const auto forced = run(true, node);
    EXPECT_TRUE(forced.is<StopOutcome::Ignored>());
    EXPECT_EQ(forced.detail(), "It did not go even when ended outright. Stop it where it was started.");
    EXPECT_EQ(system.signals[11], (std::pair<std::int32_t, int>{4312, SIGKILL}));
    EXPECT_NE(notes().find("ending node (pid 4312) on 3000"), std::string::npos);

    // Once the list no longer shows it, the warning goes; the report stays.
    system.listing = {other};
    monitor->refresh();
    EXPECT_FALSE(monitor->standingStopWarning());
    EXPECT_TRUE(monitor->lastStop());
}

TEST_F(StopProtocol, ForceStopNeedsAnIgnoredStopOfThatVeryProcess) {
    auto outcome = run(true, node);
    EXPECT_EQ(outcome.message(), "node has not been asked to stop yet.");
    EXPECT_EQ(outcome.detail(), "Stop is always tried first. Force Stop is offered only when that is ignored.");
    EXPECT_TRUE(system.signals.empty());

    // An ignored Stop, then another attempt on another server, takes the offer away.
    run(false, node);
    ASSERT_TRUE(monitor->canForceStop(node));
    const auto other = makeServer(5000, "ruby", {4000});
    system.alive[other.pid] = {other.startedAt, other.name};
    system.probesBeforeGone = system.probes;  // the next probe finds it gone
    run(false, other);
    EXPECT_FALSE(monitor->canForceStop(node));
    const auto signalsBefore = system.signals.size();
    EXPECT_EQ(run(true, node).message(), "node has not been asked to stop yet.");
    EXPECT_EQ(system.signals.size(), signalsBefore);
}

TEST_F(StopProtocol, ASecondStopWhileTheFirstWaitsIsAnsweredAtOnce) {
    std::optional<StopOutcome> first;
    monitor->stop(node, [&](const StopOutcome& o) { first = o; });
    EXPECT_TRUE(monitor->isStopping(node));
    std::optional<StopOutcome> second;
    monitor->stop(node, [&](const StopOutcome& o) { second = o; });
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->is<StopOutcome::NotPermitted>());
    EXPECT_EQ(second->message(), "node is already being stopped.");
    EXPECT_EQ(second->detail(), "Waiting to see whether it goes.");
    EXPECT_FALSE(monitor->lastStop());  // the duplicate records nothing
    EXPECT_TRUE(monitor->isStopping(node));

    loop.advance(std::chrono::seconds(5));
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->is<StopOutcome::Ignored>());
    EXPECT_FALSE(monitor->isStopping(node));
}

TEST_F(StopProtocol, AReusedPidIsNeverSignalled) {
    system.alive[node.pid] = {node.startedAt + 60, "node"};
    system.listing = {};
    const auto outcome = run(false, node);
    EXPECT_TRUE(outcome.is<StopOutcome::RefusedIdentityChanged>());
    EXPECT_EQ(outcome.message(), "pid 4312 is not node any more, so nothing was signalled.");
    EXPECT_EQ(outcome.detail(), "The list was out of date. It has been refreshed — look again.");
    EXPECT_TRUE(system.signals.empty());
    EXPECT_TRUE(monitor->servers().empty());  // reread
    EXPECT_NE(notes().find("refused to signal pid 4312: it is no longer node"), std::string::npos);

    system.alive[node.pid] = {node.startedAt, "bash"};  // same start, another name
    EXPECT_TRUE(run(false, node).is<StopOutcome::RefusedIdentityChanged>());
    EXPECT_TRUE(system.signals.empty());
}

TEST_F(StopProtocol, FailuresBeforeAndOfTheSignal) {
    struct Case {
        bool gone;  // no identity
        std::optional<int> error;
        std::string message;
        std::optional<std::string> detail;
        bool freed;
    };
    const Case cases[] = {
        {true, std::nullopt, "node had already stopped.", "Port 3000 is free.", true},
        {false, EPERM, "Linux would not let Pellory stop node.",
         "It runs with privileges this app does not have. Stop it where it was started.", false},
        {false, ESRCH, "node had already stopped.", "Port 3000 is free.", true},
        {false, EINVAL, "node could not be asked to stop (error 22).", "Stop it where it was started.", false},
    };
    for (const auto& c : cases) {
        system.signals.clear();
        if (c.gone)
            system.alive.erase(node.pid);
        else
            system.alive[node.pid] = {node.startedAt, node.name};
        system.signalError = c.error;
        const auto outcome = run(false, node);
        EXPECT_EQ(outcome.message(), c.message);
        EXPECT_EQ(outcome.detail(), c.detail);
        EXPECT_EQ(outcome.freedThePort(), c.freed) << c.message;  // a refusal is never shown as done
        EXPECT_EQ(system.signals.size(), c.gone ? 0u : 1u);
        EXPECT_TRUE(monitor->stopping().empty());
    }
    EXPECT_NE(notes().find("signal to pid 4312 failed, errno 1"), std::string::npos);
}

TEST_F(StopProtocol, AReplacementOnTheSamePortsIsReported) {
    struct Case {
        std::vector<std::uint16_t> stoppedPorts;
        bool stoppedManaged;
        std::vector<std::uint16_t> newcomerPorts;
        std::int32_t newcomerParent;
        std::optional<std::string> newcomerParentName;
        std::string reason;
        std::string detail;
    };
    const Case cases[] = {
        {{3000},
         false,
         {3000},
         1,
         std::nullopt,
         "node stopped, but port 3000 is listening again, now under pid 4390.",
         "The system started it again, so stopping it here does not keep it away."},
        {{3000, 3001, 3002},
         false,
         {3001, 3000, 9999},
         1,
         std::nullopt,
         "node stopped, but ports 3001, 3000 are listening again, now under pid 4390.",
         "The system started it again, so stopping it here does not keep it away."},
        {{3000},
         true,
         {3000},
         800,
         "",
         "node stopped, but port 3000 is listening again, now under pid 4390.",
         "The system started it again, so stopping it here does not keep it away."},
        {{3000},
         false,
         {3000},
         800,
         std::nullopt,
         "node stopped, but port 3000 is listening again, now under pid 4390.",
         "Something started it again, so stopping it here does not keep it away."},
        {{3000},
         false,
         {3000},
         800,
         "nodemon",
         "node stopped, but port 3000 is listening again, now under pid 4390.",
         "nodemon started it again, so stopping it here does not keep it away."},
    };
    for (const auto& c : cases) {
        auto stopped = makeServer(4312, "node", c.stoppedPorts);
        stopped.isServiceManaged = c.stoppedManaged;
        auto newcomer = makeServer(4390, "node", c.newcomerPorts);
        newcomer.parentPID = c.newcomerParent;
        newcomer.isServiceManaged = c.newcomerParent == 1;
        newcomer.parentName = c.newcomerParentName;
        system.alive = {{stopped.pid, {stopped.startedAt, stopped.name}}};
        system.listing = {stopped};
        system.listingAfterSignal = std::vector<LocalServer>{makeServer(6000, "ruby", {5000}), newcomer};
        system.probes = 0;
        system.probesBeforeGone = 0;
        const auto outcome = run(false, stopped);
        ASSERT_TRUE(outcome.is<StopOutcome::CameBack>()) << c.reason;
        EXPECT_EQ(std::get<StopOutcome::CameBack>(outcome.value).newPid, 4390);
        EXPECT_EQ(outcome.message(), c.reason);
        EXPECT_EQ(outcome.detail(), c.detail);
        EXPECT_FALSE(outcome.freedThePort());
        // The warning stands while the newcomer is listed.
        EXPECT_TRUE(monitor->standingStopWarning());
    }
    system.listing = {};
    monitor->refresh();
    EXPECT_FALSE(monitor->standingStopWarning());
}

TEST_F(StopProtocol, SystemServicesAndThisProgramAreNeverSignalled) {
    auto service = makeServer(88, "cupsd", {631});
    service.isPackaged = true;
    service.isServiceManaged = true;
    EXPECT_EQ(run(false, service).detail(),
              "Switch the service off where it is set up instead — the system starts it again otherwise.");
    const auto forced = run(true, service);
    EXPECT_EQ(forced.message(), "cupsd is part of the system.");
    EXPECT_EQ(forced.detail(), "Ending one of the system's own services is never offered here.");
    EXPECT_FALSE(monitor->canForceStop(service));

    const auto self = makeServer(::getpid(), "MonitorKitTests", {1234});
    for (const bool force : {false, true}) {
        const auto outcome = run(force, self);
        EXPECT_EQ(outcome.message(), "That row is Pellory itself.");
        EXPECT_EQ(outcome.detail(), "Quit Pellory from its tray menu if that is what you meant.");
    }
    EXPECT_TRUE(system.signals.empty());
    EXPECT_TRUE(monitor->stopping().empty());
}

TEST_F(StopProtocol, AnUnchangedRereadIsSilent) {
    int changes = 0;
    auto connection = monitor->changed.connect([&] { ++changes; });
    monitor->refresh();
    EXPECT_EQ(changes, 0);
    system.listing.push_back(makeServer(5000, "ruby", {4000}));
    monitor->refresh();
    EXPECT_EQ(changes, 1);
}

TEST_F(StopProtocol, TheListIsReadAwayFromTheMainThreadAndTakenWhenItComes) {
    platform::testing::ManualWork work;
    auto control = system.control();
    control.queue = std::make_shared<platform::WorkQueue>("test.servers");
    LocalServerMonitor away(std::move(control), log);
    int changes = 0;
    platform::ScopedConnection watch = away.changed.connect([&] { ++changes; });
    away.refresh();
    EXPECT_TRUE(away.servers().empty()) << "nothing is read where it is asked for";
    ASSERT_EQ(work.pending(), 1u);
    work.runAll();
    EXPECT_TRUE(away.servers().empty());
    loop.runUntilIdle();
    EXPECT_EQ(away.servers(), std::vector{node});
    EXPECT_EQ(changes, 1);

    // Of readings asked in a row, one is read and the newest taken.
    system.listing.push_back(makeServer(5000, "ruby", {4000}));
    away.refresh();
    away.refresh();
    away.refresh();
    work.runAll();
    loop.runUntilIdle();
    EXPECT_EQ(away.servers().size(), 2u);
    EXPECT_EQ(changes, 2);
}

// A reading taken just before Stop answers after the signal went: the stopped server, listed in
// that older reading, is not shown once the stop has ended.
TEST_F(StopProtocol, AnOlderReadingNeverShowsAStoppedServerAgain) {
    platform::testing::ManualWork work;
    auto control = system.control();
    control.queue = std::make_shared<platform::WorkQueue>("test.servers");
    LocalServerMonitor away(std::move(control), log);
    away.refresh();
    work.runAll();
    loop.runUntilIdle();
    ASSERT_EQ(away.servers(), std::vector{node});

    system.probesBeforeGone = 0;
    system.listingAfterSignal = std::vector<LocalServer>{};
    away.refresh();
    ASSERT_TRUE(work.runNext());  // reads the list with node in it; its answer is still on its way
    std::optional<StopOutcome> outcome;
    away.stop(node, [&](const StopOutcome& o) { outcome = o; });
    for (int step = 0; step < 100 && !outcome; ++step) {
        loop.advance(std::chrono::milliseconds(100));
        work.runAll();
    }
    loop.runUntilIdle();
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->is<StopOutcome::Stopped>()) << outcome->message();
    EXPECT_TRUE(away.servers().empty());
    EXPECT_TRUE(away.stopping().empty());
}

// A monitor that ends while its reading is held: the reading still runs, and neither the list nor
// the stop's answer lands on the gone monitor.
TEST_F(StopProtocol, AMonitorThatEndsBeforeItsReadingIsLeftAlone) {
    struct Case {
        const char* name;
        std::function<void(LocalServerMonitor&, bool& answered)> ask;
    };
    const Case cases[] = {
        {"refresh", [](auto& m, bool&) { m.refresh(); }},
        {"stop of a server already gone",
         [this](auto& m, bool& answered) {
             system.alive.clear();
             m.stop(node, [&answered](const StopOutcome&) { answered = true; });
             loop.advance(LocalServerMonitor::restartDelay);
         }},
        {"refused stop",
         [this](auto& m, bool& answered) {
             auto service = node;
             service.isPackaged = true;
             service.isServiceManaged = true;
             m.stop(service, [&answered](const StopOutcome&) { answered = true; });
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::testing::ManualWork work;
        system.alive[node.pid] = {node.startedAt, node.name};
        auto control = system.control();
        control.queue = std::make_shared<platform::WorkQueue>("test.servers");
        auto away = std::make_unique<LocalServerMonitor>(std::move(control), log);
        bool answered = false;
        c.ask(*away, answered);
        ASSERT_EQ(work.pending(), 1u);
        away.reset();
        work.runAll();
        loop.advance(std::chrono::seconds(5));
        EXPECT_EQ(work.pending(), 0u);
        EXPECT_FALSE(answered);
    }
}

// A monitor that ends while a stop waits on the clock: the wait is called off, so the process is
// probed no more and the stop answers nobody.
TEST_F(StopProtocol, AMonitorThatEndsWhileAStopWaitsSignalsNoMore) {
    struct Case {
        const char* name;
        int probesBeforeGone;
        platform::Duration before;  // how long the stop ran before the monitor ended
        std::vector<std::pair<std::int32_t, int>> signals;
    };
    const Case cases[] = {
        {"waiting to probe after the request", -1, {}, {{4312, SIGTERM}}},
        {"waiting between probes", -1, LocalServerMonitor::pollInterval, {{4312, SIGTERM}, {4312, 0}}},
        {"waiting out the restart delay", 0, LocalServerMonitor::pollInterval, {{4312, SIGTERM}, {4312, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        system.signals.clear();
        system.probes = 0;
        system.probesBeforeGone = c.probesBeforeGone;
        auto away = std::make_unique<LocalServerMonitor>(system.control(), log);
        away->refresh();
        bool answered = false;
        away->stop(node, [&answered](const StopOutcome&) { answered = true; });
        loop.advance(c.before);
        away.reset();
        loop.advance(std::chrono::seconds(5));
        EXPECT_EQ(system.signals, c.signals);
        EXPECT_FALSE(answered);
    }
}

// The live control against processes this test starts.
class LiveStop : public ::testing::Test {
protected:
    platform::ManualMainLoop loop;
    TemporaryHome home;
    DiagnosticLog log{home.path() / "logs"};

    LocalServer listed(const testing::ListenerChild& child) {
        const auto servers = offMainThread([] { return ProcessControl::live().listening(); });
        for (const auto& server : servers) {
            if (server.pid == child.pid()) return server;
        }
        ADD_FAILURE() << "the listener is not listed";
        return {};
    }

    // The live control, except that each wait first lets `child` end (reaping it, so a probe sees
    // it gone) when it is expected to, instead of letting a fixed time pass.
    ProcessControl control(testing::ListenerChild& child, const bool& expectEnd) {
        auto c = ProcessControl::live();
        queue = c.queue;
        c.wait = [&child, &expectEnd](platform::Duration, std::function<void()> then) {
            if (expectEnd) child.reap();
            return platform::mainQueue().asyncAfter(platform::Duration::zero(), std::move(then));
        };
        return c;
    }

    std::shared_ptr<platform::WorkQueue> queue;

    StopOutcome run(LocalServerMonitor& monitor, const LocalServer& server, bool force) {
        std::optional<StopOutcome> outcome;
        const auto done = [&](const StopOutcome& o) { outcome = o; };
        if (force)
            monitor.forceStop(server, done);
        else
            monitor.stop(server, done);
        // The listing is read on the control's queue and taken on the main thread.
        for (int step = 0; step < 100 && !outcome; ++step) {
            queue->waitUntilIdle();
            loop.runUntilIdle();
        }
        EXPECT_TRUE(outcome);
        return outcome.value_or(StopOutcome{});
    }
};

TEST_F(LiveStop, StopEndsAListenerThatQuitsOnTerm) {
    testing::ListenerChild child(testing::ListenerChild::Behaviour::quitsOnTerm);
    ASSERT_TRUE(child.ready());
    const auto server = listed(child);
    bool expectEnd = true;
    LocalServerMonitor monitor(control(child, expectEnd), log);
    const auto outcome = run(monitor, server, false);
    EXPECT_TRUE(outcome.is<StopOutcome::Stopped>()) << outcome.message();
    EXPECT_EQ(child.reap(), SIGTERM);
    EXPECT_FALSE(ProcessControl::live().identity(child.pid()));
}

TEST_F(LiveStop, AListenerThatIgnoresTermNeedsForceStop) {
    testing::ListenerChild child(testing::ListenerChild::Behaviour::ignoresTerm);
    ASSERT_TRUE(child.ready());
    const auto server = listed(child);
    bool expectEnd = false;
    LocalServerMonitor monitor(control(child, expectEnd), log);
    const auto ignored = run(monitor, server, false);
    EXPECT_TRUE(ignored.is<StopOutcome::Ignored>()) << ignored.message();
    ASSERT_TRUE(monitor.canForceStop(server));

    expectEnd = true;
    const auto forced = run(monitor, server, true);
    EXPECT_TRUE(forced.is<StopOutcome::Stopped>()) << forced.message();
    EXPECT_EQ(child.reap(), SIGKILL);
}

TEST_F(LiveStop, AListingWithAnotherStartTimeSignalsNothing) {
    testing::ListenerChild child(testing::ListenerChild::Behaviour::quitsOnTerm);
    ASSERT_TRUE(child.ready());
    auto server = listed(child);
    server.startedAt -= 5;  // as if the pid had been handed to a new process since the listing
    bool expectEnd = false;
    LocalServerMonitor monitor(control(child, expectEnd), log);
    EXPECT_TRUE(run(monitor, server, false).is<StopOutcome::RefusedIdentityChanged>());
    // Even asked directly, the signal does not reach it.
    EXPECT_EQ(ProcessControl::live().signal(server.pid, server.startedAt, SIGTERM), ESRCH);
    EXPECT_EQ(ProcessControl::live().signal(child.pid(), listed(child).startedAt, 0), 0);
}

}  // namespace
}  // namespace pellory
