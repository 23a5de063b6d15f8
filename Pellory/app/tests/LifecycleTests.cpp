#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Pellory/app/Lifecycle.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/session/SimSessionEvents.h"
#include "PlatformKit/testing/SimPlatform.h"

namespace pellory {
namespace {

class LifecycleTest : public ::testing::Test {
protected:
    // A participant that writes "<name> <hook>" for every hook it has.
    LifecycleParticipant recording(const std::string& name, bool sessionHooks = true) {
        const auto hook = [this, name](const char* moment) -> std::function<void()> {
            return [this, name, moment] { seen.push_back(name + " " + moment); };
        };
        LifecycleParticipant participant{.name = name, .start = hook("start"), .quit = hook("quit")};
        if (sessionHooks) {
            participant.willSleep = hook("will sleep");
            participant.didWake = hook("did wake");
            participant.willPowerOff = hook("will power off");
        }
        return participant;
    }
    std::vector<std::string> take() { return std::exchange(seen, {}); }

    platform::ManualMainLoop main;
    platform::testing::SimPlatform sim;
    std::vector<std::string> seen;
};

TEST_F(LifecycleTest, EveryHookRunsInRegistrationOrderAndQuitInReverse) {
    struct Moment {
        const char* hook;
        std::function<void(Lifecycle&, platform::SimSessionEvents&)> bring;
        std::vector<std::string> order;
    };
    const std::vector<Moment> moments{
        {"start", [](Lifecycle& lifecycle, auto&) { lifecycle.start(); }, {"a", "b", "c"}},
        {"will sleep",
         [](Lifecycle&, platform::SimSessionEvents& session) { session.postWillSleep(); },
         {"a", "b", "c"}},
        {"did wake", [](Lifecycle&, platform::SimSessionEvents& session) { session.postDidWake(); }, {"a", "b", "c"}},
        {"will power off",
         [](Lifecycle&, platform::SimSessionEvents& session) { session.postWillPowerOff(); },
         {"a", "b", "c"}},
        // What was wired later may lean on what came before, so it finishes first.
        {"quit", [](Lifecycle& lifecycle, auto&) { lifecycle.quit(); }, {"c", "b", "a"}},
    };
    Lifecycle lifecycle;
    for (const char* name : {"a", "b", "c"}) lifecycle.add(recording(name));
    EXPECT_EQ(lifecycle.names(), (std::vector<std::string>{"a", "b", "c"}));
    for (const auto& moment : moments) {
        SCOPED_TRACE(moment.hook);
        moment.bring(lifecycle, sim.sessionEvents());
        main.runUntilIdle();
        std::vector<std::string> expected;
        for (const auto& name : moment.order) expected.push_back(name + " " + moment.hook);
        EXPECT_EQ(take(), expected);
    }
}

TEST_F(LifecycleTest, StartAndQuitRunOnceAndAfterQuitTheSessionReachesNobody) {
    Lifecycle lifecycle;
    lifecycle.add(recording("a"));
    lifecycle.start();
    lifecycle.start();
    EXPECT_EQ(take(), std::vector<std::string>{"a start"});

    // A notification already queued when the program quits is dropped too.
    sim.sessionEvents().postDidWake();
    lifecycle.quit();
    lifecycle.quit();
    main.runUntilIdle();
    sim.sessionEvents().postWillPowerOff();
    main.runUntilIdle();
    EXPECT_EQ(take(), std::vector<std::string>{"a quit"});
    EXPECT_FALSE(sim.sessionEvents().holdsInhibitor());

    lifecycle.start();
    EXPECT_TRUE(take().empty());
}

// Late wiring misses nothing: the start it came too late for runs at once, and from then on it
// takes part like the others; it quits first, having been added last.
TEST_F(LifecycleTest, AParticipantAddedAfterStartStartsAtOnce) {
    Lifecycle lifecycle;
    lifecycle.add(recording("a"));
    lifecycle.start();
    take();

    lifecycle.add(recording("late"));
    EXPECT_EQ(take(), std::vector<std::string>{"late start"});
    sim.sessionEvents().postDidWake();
    main.runUntilIdle();
    EXPECT_EQ(take(), (std::vector<std::string>{"a did wake", "late did wake"}));
    lifecycle.quit();
    EXPECT_EQ(take(), (std::vector<std::string>{"late quit", "a quit"}));

    // After quit nothing joins.
    lifecycle.add(recording("too late"));
    lifecycle.start();
    sim.sessionEvents().postDidWake();
    main.runUntilIdle();
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(lifecycle.names(), (std::vector<std::string>{"a", "late"}));
}

// A participant's start may wire another: that one starts once, right away, not again.
TEST_F(LifecycleTest, AParticipantAddedDuringStartStartsOnce) {
    Lifecycle lifecycle;
    lifecycle.add({.name = "a", .start = [&] {
                       seen.push_back("a start");
                       lifecycle.add(recording("b"));
                   }});
    lifecycle.start();
    EXPECT_EQ(take(), (std::vector<std::string>{"a start", "b start"}));
}

// The session holds sleep and power-off back for as long as anyone listens: only a participant
// that has those hooks may cause that.
TEST_F(LifecycleTest, TheSessionIsHeldBackOnlyWhileAParticipantListensForSleepOrPowerOff) {
    auto& session = sim.sessionEvents();
    Lifecycle lifecycle;
    lifecycle.add({.name = "waker", .didWake = [&] { seen.push_back("waker did wake"); }});
    lifecycle.add(recording("quiet", false));
    EXPECT_FALSE(session.holdsInhibitor());
    session.postDidWake();
    main.runUntilIdle();
    EXPECT_EQ(take(), std::vector<std::string>{"waker did wake"});

    lifecycle.add({.name = "sleeper", .willSleep = [&] { seen.push_back("sleeper will sleep"); }});
    EXPECT_TRUE(session.holdsInhibitor());
    session.postWillSleep();
    main.runUntilIdle();
    EXPECT_EQ(take(), std::vector<std::string>{"sleeper will sleep"});
    session.postDidWake();
    main.runUntilIdle();
    EXPECT_TRUE(session.holdsInhibitor());

    lifecycle.quit();
    EXPECT_FALSE(session.holdsInhibitor());
}

TEST_F(LifecycleTest, ANotificationQueuedWhenTheLifecycleGoesReachesNobody) {
    auto lifecycle = std::make_unique<Lifecycle>();
    lifecycle->add(recording("a"));
    sim.sessionEvents().postDidWake();
    lifecycle.reset();
    main.runUntilIdle();
    EXPECT_TRUE(seen.empty());
}

}  // namespace
}  // namespace pellory
