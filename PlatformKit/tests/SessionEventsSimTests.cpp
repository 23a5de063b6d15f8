// The delay-inhibitor protocol on its own, and the sim session events that tests of the program
// drive: delivery on the main queue and the lock the machine waits for.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/session/DelayInhibitor.h"
#include "PlatformKit/session/SimSessionEvents.h"

namespace pellory::platform {
namespace {

// Records what the protocol asked for, and answers requests only when the test says so.
struct InhibitorProbe {
    int requests = 0;
    int releases = 0;
    DelayInhibitor inhibitor{[this] { ++requests; }, [this] { ++releases; }};
};

TEST(DelayInhibitor, TakesTheLockOnlyWhileWantedAndNeverAgainUntilTheMachineWoke) {
    InhibitorProbe probe;
    probe.inhibitor.prepareForSleep(false);
    EXPECT_EQ(probe.requests, 0);

    probe.inhibitor.setWanted(true);
    probe.inhibitor.setWanted(true);
    EXPECT_EQ(probe.requests, 1);  // one request in flight at a time
    EXPECT_TRUE(probe.inhibitor.lockGranted());
    EXPECT_TRUE(probe.inhibitor.holdsLock());

    probe.inhibitor.prepareForSleep(true);
    EXPECT_TRUE(probe.inhibitor.holdsLock());  // the observers have not run yet
    probe.inhibitor.observersRan();
    EXPECT_FALSE(probe.inhibitor.holdsLock());
    EXPECT_EQ(probe.releases, 1);

    probe.inhibitor.setWanted(false);
    probe.inhibitor.setWanted(true);
    EXPECT_EQ(probe.requests, 1);  // not while the machine sleeps
    probe.inhibitor.prepareForSleep(false);
    EXPECT_EQ(probe.requests, 2);
    EXPECT_TRUE(probe.inhibitor.lockGranted());

    probe.inhibitor.setWanted(false);
    EXPECT_FALSE(probe.inhibitor.holdsLock());
    EXPECT_EQ(probe.releases, 2);
}

TEST(DelayInhibitor, ALateGrantIsKeptOnlyForObserversThatHaveNotRun) {
    InhibitorProbe probe;
    probe.inhibitor.setWanted(true);
    probe.inhibitor.prepareForSleep(true);
    EXPECT_TRUE(probe.inhibitor.lockGranted());  // holds the machine until the observers ran
    probe.inhibitor.observersRan();
    EXPECT_EQ(probe.releases, 1);

    probe.inhibitor.prepareForSleep(false);
    ASSERT_EQ(probe.requests, 2);
    probe.inhibitor.prepareForPowerOff(true);
    probe.inhibitor.observersRan();
    EXPECT_FALSE(probe.inhibitor.lockGranted());  // would only hold the machine up now
    EXPECT_FALSE(probe.inhibitor.holdsLock());

    probe.inhibitor.prepareForPowerOff(false);  // called off: the lock comes back
    EXPECT_EQ(probe.requests, 3);
    probe.inhibitor.setWanted(false);
    EXPECT_FALSE(probe.inhibitor.lockGranted());  // nobody needs it any more
}

TEST(DelayInhibitor, ObserversThatRunAfterTheMachineWokeKeepTheLockForNextTime) {
    InhibitorProbe probe;
    probe.inhibitor.setWanted(true);
    ASSERT_TRUE(probe.inhibitor.lockGranted());
    probe.inhibitor.prepareForSleep(true);
    probe.inhibitor.prepareForPowerOff(true);
    probe.inhibitor.observersRan();
    EXPECT_TRUE(probe.inhibitor.holdsLock());  // the power-off observers are still to run
    probe.inhibitor.prepareForSleep(false);
    probe.inhibitor.prepareForPowerOff(false);
    probe.inhibitor.observersRan();
    EXPECT_TRUE(probe.inhibitor.holdsLock());
    EXPECT_EQ(probe.releases, 0);
    EXPECT_EQ(probe.requests, 1);
}

TEST(DelayInhibitor, ARefusedLockIsAskedForAgainAfterWakeOrWhenObserversChange) {
    InhibitorProbe probe;
    probe.inhibitor.setWanted(true);
    probe.inhibitor.lockRefused();
    EXPECT_FALSE(probe.inhibitor.holdsLock());
    probe.inhibitor.prepareForSleep(true);
    probe.inhibitor.observersRan();
    EXPECT_EQ(probe.releases, 0);  // nothing held, nothing given back
    probe.inhibitor.prepareForSleep(false);
    EXPECT_EQ(probe.requests, 2);
    probe.inhibitor.lockRefused();
    probe.inhibitor.setWanted(true);
    EXPECT_EQ(probe.requests, 3);
}

// Every event, as the sim's four observers see it.
struct Recorder {
    std::vector<std::string> seen;
    bool allOnMainThread = true;
    std::vector<ScopedConnection> connections;

    explicit Recorder(SessionEvents& events) {
        auto note = [this](std::string what) {
            seen.push_back(std::move(what));
            allOnMainThread = allOnMainThread && mainQueue().isMainThread();
        };
        connections.emplace_back(events.observeWillSleep([note] { note("willSleep"); }));
        connections.emplace_back(events.observeDidWake([note] { note("didWake"); }));
        connections.emplace_back(events.observeWillPowerOff([note] { note("willPowerOff"); }));
        connections.emplace_back(events.observeDidActivateApplication([note](std::optional<RunningApplication> app) {
            if (!app) return note("didActivate nothing");
            note("didActivate " + app->bundleIdentifier.value_or("?") + " " + std::to_string(app->processIdentifier));
        }));
    }
};

TEST(SimSessionEvents, EachPostReachesItsOwnObserversLaterOnTheMainQueue) {
    const RunningApplication editor{
        .processIdentifier = 42, .bundleIdentifier = "com.example.editor", .localizedName = "Editor", .isActive = true};
    struct Case {
        const char* name;
        std::function<void(SimSessionEvents&)> post;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases{
        {"will sleep", [](SimSessionEvents& s) { s.postWillSleep(); }, {"willSleep"}},
        {"did wake", [](SimSessionEvents& s) { s.postDidWake(); }, {"didWake"}},
        {"will power off", [](SimSessionEvents& s) { s.postWillPowerOff(); }, {"willPowerOff"}},
        {"power-off called off", [](SimSessionEvents& s) { s.postPowerOffCancelled(); }, {}},
        {"application",
         [&](SimSessionEvents& s) { s.postDidActivateApplication(editor); },
         {"didActivate com.example.editor 42"}},
        {"unknown application",
         [](SimSessionEvents& s) { s.postDidActivateApplication(std::nullopt); },
         {"didActivate nothing"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManualMainLoop loop;
        SimSessionEvents events;
        Recorder recorder(events);
        c.post(events);
        EXPECT_TRUE(recorder.seen.empty());  // queued, never called from inside the post
        loop.runUntilIdle();
        EXPECT_EQ(recorder.seen, c.expected);
        EXPECT_TRUE(recorder.allOnMainThread);
    }
}

TEST(SimSessionEvents, DisconnectedObserversHearNothing) {
    ManualMainLoop loop;
    SimSessionEvents events;
    Recorder recorder(events);
    recorder.connections.clear();
    events.postWillSleep();
    events.postDidWake();
    events.postWillPowerOff();
    events.postDidActivateApplication(std::nullopt);
    loop.runUntilIdle();
    EXPECT_TRUE(recorder.seen.empty());
    EXPECT_EQ(events.inhibitorsTaken(), events.inhibitorsReleased());
}

TEST(SimSessionEvents, HoldsTheInhibitorWhileSomeoneMustActBeforeSleepOrPowerOff) {
    ManualMainLoop loop;
    SimSessionEvents events;

    // Nobody to wait for: no lock, through sleep and wake.
    ScopedConnection wake = events.observeDidWake([] {});
    ScopedConnection activation = events.observeDidActivateApplication([](std::optional<RunningApplication>) {});
    events.postWillSleep();
    events.postDidWake();
    loop.runUntilIdle();
    EXPECT_EQ(events.inhibitorsTaken(), 0);

    std::vector<bool> heldDuringObservers;
    Connection sleep = events.observeWillSleep([&] { heldDuringObservers.push_back(events.holdsInhibitor()); });
    Connection powerOff = events.observeWillPowerOff([&] { heldDuringObservers.push_back(events.holdsInhibitor()); });
    EXPECT_TRUE(events.holdsInhibitor());
    EXPECT_EQ(events.inhibitorsTaken(), 1);

    events.postWillSleep();
    EXPECT_TRUE(events.holdsInhibitor());
    loop.runUntilIdle();
    EXPECT_EQ(heldDuringObservers, std::vector<bool>{true});
    EXPECT_FALSE(events.holdsInhibitor());
    EXPECT_EQ(events.inhibitorsReleased(), 1);

    events.postDidWake();
    EXPECT_TRUE(events.holdsInhibitor());
    EXPECT_EQ(events.inhibitorsTaken(), 2);

    events.postWillPowerOff();
    loop.runUntilIdle();
    EXPECT_EQ(heldDuringObservers, (std::vector<bool>{true, true}));
    EXPECT_FALSE(events.holdsInhibitor());
    events.postPowerOffCancelled();
    EXPECT_TRUE(events.holdsInhibitor());
    EXPECT_EQ(events.inhibitorsTaken(), 3);

    sleep.disconnect();
    EXPECT_TRUE(events.holdsInhibitor());  // the power-off observer still needs it
    powerOff.disconnect();
    powerOff.disconnect();
    EXPECT_FALSE(events.holdsInhibitor());
    EXPECT_EQ(events.inhibitorsReleased(), 3);

    // An observer that comes while the machine goes to sleep gets the lock only after wake.
    events.postWillSleep();
    loop.runUntilIdle();
    ScopedConnection late = events.observeWillSleep([] {});
    EXPECT_FALSE(events.holdsInhibitor());
    events.postDidWake();
    EXPECT_TRUE(events.holdsInhibitor());
}

}  // namespace
}  // namespace pellory::platform
