#include "PlatformKit/testing/OffMainThread.h"
#include "fanhelper/FanHelperEngine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <limits>

#include "PlatformKit/dispatch/MainThreadGuard.h"
#include "PlatformKit/fans/SimSMC.h"
#include "PlatformKit/files/Files.h"

namespace pellory {
namespace {

using platform::SimSMC;

struct Rig {
    std::shared_ptr<SimSMC> sim = std::make_shared<SimSMC>();
    std::vector<double> temperatures{60, 61, 62, 63};
    int restores = 0;
    FanHelperEngine engine{{sim, [this] { return temperatures; }, [this] { ++restores; }, "1.2", std::nullopt}};

    Rig() { sim->setFans({{1200, 6000, 1500, 1500, 0}, {1000, 5000, 1400, 1400, 0}}); }
    static FanHelperMoment at(double seconds) { return {seconds, platform::WallTime{} + platform::seconds(seconds)}; }
    std::vector<std::uint8_t> modes() const {
        std::vector<std::uint8_t> modes;
        for (const auto& fan : sim->fans()) modes.push_back(fan.mode);
        return modes;
    }
};

struct EngineFixture : ::testing::Test, Rig {};

TEST_F(EngineFixture, MaxTakesEveryFanAndHandBackReturnsThemAndRestoresModes) {
    const auto result = engine.apply(7, 0, true, at(0));
    ASSERT_TRUE(result.accepted) << (result.reason ? rawValue(*result.reason) : "");
    EXPECT_EQ(modes(), (std::vector<std::uint8_t>{1, 1}));
    EXPECT_EQ(sim->fans()[0].target, 6000);
    EXPECT_EQ(sim->fans()[1].target, 5000);
    EXPECT_TRUE(result.status.controlling);
    EXPECT_EQ(result.status.state, FanHelperReply::Status::State::boosting);
    EXPECT_EQ(result.status.setByPellory, (std::vector<std::int64_t>{0, 1}));
    EXPECT_EQ(result.status.request, FanRequest::max());

    const auto status = engine.handBack(7, at(5));
    EXPECT_FALSE(status.controlling);
    EXPECT_EQ(modes(), (std::vector<std::uint8_t>{0, 0}));
    EXPECT_EQ(restores, 1);
    ASSERT_TRUE(status.lastRelease);
    EXPECT_EQ(status.lastRelease->fans, (std::vector<std::int64_t>{0, 1}));
    EXPECT_FALSE(status.lastRelease->reason);
    EXPECT_EQ(status.lastRelease->at, at(5).wall);
    EXPECT_EQ(status.setByPellory, std::vector<std::int64_t>{});
}

TEST_F(EngineFixture, RefusedRequestsTouchNoFan) {
    struct Case {
        const char* name;
        std::function<void(Rig&)> setUp;
        double level;
        FanReason reason;
    };
    const std::vector<Case> cases{
        {"level not a number", [](Rig&) {}, std::numeric_limits<double>::quiet_NaN(), FanReason::invalidRequest},
        {"fanless", [](Rig& f) { f.sim->setFans({}); }, 0.5, FanReason::fanless},
        {"a found sensor that does not answer",
         [](Rig& f) {
             f.temperatures = {60, std::numeric_limits<double>::quiet_NaN()};
         },
         0.5, FanReason::tooFewSensors},
        {"another app's manual fan",
         [](Rig& f) {
             f.sim->setFans({{1200, 6000, 3000, 3000, 1}, {1000, 5000, 1400, 1400, 0}});
         },
         0.5, FanReason::anotherApp},
        {"controller fails", [](Rig& f) { f.sim->failCalls(platform::smcReturnIOError); }, 0.5, FanReason::smcFailed},
    };
    for (const auto& c : cases) {
        Rig f;
        c.setUp(f);
        const auto before = f.sim->fans();
        const auto result = f.engine.apply(1, c.level, false, at(0));
        EXPECT_FALSE(result.accepted) << c.name;
        EXPECT_EQ(result.reason, c.reason) << c.name;
        EXPECT_FALSE(result.status.controlling) << c.name;
        f.sim->failCalls(std::nullopt);
        const auto after = f.sim->fans();
        ASSERT_EQ(after.size(), before.size()) << c.name;
        for (std::size_t i = 0; i < after.size(); ++i) {
            EXPECT_EQ(after[i].mode, before[i].mode) << c.name;
            EXPECT_EQ(after[i].target, before[i].target) << c.name;
        }
    }
}

TEST_F(EngineFixture, TheBoostLastsUntilItsLastClientLeaves) {
    engine.clientConnected(1, at(0));
    engine.clientConnected(2, at(0));
    ASSERT_TRUE(engine.apply(1, 0.25, false, at(0)).accepted);
    ASSERT_TRUE(engine.apply(2, 0, true, at(1)).accepted);
    EXPECT_EQ(engine.status().clients, 2);
    EXPECT_EQ(engine.status().request, FanRequest::max());

    engine.clientGone(2, at(2));
    EXPECT_TRUE(engine.isHolding());
    EXPECT_EQ(engine.status().request, FanRequest::make(0.25, false));

    engine.clientGone(1, at(3));
    EXPECT_FALSE(engine.isHolding());
    EXPECT_EQ(modes(), (std::vector<std::uint8_t>{0, 0}));
    EXPECT_EQ(engine.status().clients, 0);
}

TEST_F(EngineFixture, TicksFollowThePolicyAndReassertAFanTheSystemTookBack) {
    ASSERT_TRUE(engine.apply(1, 0, true, at(0)).accepted);
    for (int second = 1; second <= 3; ++second) {
        sim->step(1);
        engine.tick(at(second));
    }
    EXPECT_TRUE(engine.isHolding());

    auto fans = sim->fans();
    fans[1].mode = 0;
    sim->setFans(fans);
    engine.tick(at(4));
    EXPECT_EQ(sim->fans()[1].mode, 1);
    EXPECT_TRUE(engine.isHolding());
}

TEST_F(EngineFixture, LostTemperaturesHandTheFansBackWithTheReason) {
    ASSERT_TRUE(engine.apply(1, 0.5, false, at(0)).accepted);
    temperatures.clear();
    for (int second = 1; second <= FanPolicy::missedTicksAllowed + 1 && engine.isHolding(); ++second)
        engine.tick(at(second));
    EXPECT_FALSE(engine.isHolding());
    EXPECT_EQ(modes(), (std::vector<std::uint8_t>{0, 0}));
    ASSERT_TRUE(engine.status().lastRelease);
    EXPECT_TRUE(engine.status().lastRelease->reason);
}

TEST_F(EngineFixture, ReleaseUnrecordedHandsBackAnotherAppsFansAndNamesThem) {
    sim->setFans({{1200, 6000, 3000, 3000, 1}, {1000, 5000, 1400, 1400, 0}});
    const auto plain = engine.releaseFans(at(0));
    EXPECT_FALSE(plain.released);
    EXPECT_EQ(plain.reason, FanReason::anotherApp);
    EXPECT_EQ(sim->fans()[0].mode, 1);

    const auto anyway = engine.releaseUnrecordedFans(at(1));
    EXPECT_TRUE(anyway.released);
    EXPECT_EQ(anyway.fans, std::vector<std::int64_t>{0});
    EXPECT_EQ(anyway.unrecorded, std::vector<std::int64_t>{0});
    EXPECT_EQ(sim->fans()[0].mode, 0);
}

TEST_F(EngineFixture, CallsArriveAndLeaveAsJSON) {
    bool exitRequested = false;
    const auto hello = FanHelperReply::decode<FanHelperReply::Hello>(
        engine.handle(1, FanHelperReply::encode(FanHelperCall{}), at(0), exitRequested));
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->protocolVersion, FanHelperReply::protocolVersion);
    EXPECT_EQ(hello->build, "1.2");

    const auto applied = FanHelperReply::decode<FanHelperReply::ApplyResult>(
        engine.handle(1, FanHelperReply::encode(FanHelperCall::apply(FanRequest::max())), at(0), exitRequested));
    ASSERT_TRUE(applied);
    EXPECT_TRUE(applied->accepted);

    // A helper that holds the fans stays when asked to make way.
    auto exiting = FanHelperReply::decode<FanHelperReply::Status>(engine.handle(
        1, FanHelperReply::encode(FanHelperCall{FanHelperSelector::exitForUpdate}), at(1), exitRequested));
    ASSERT_TRUE(exiting);
    EXPECT_TRUE(exiting->controlling);
    EXPECT_FALSE(exitRequested);

    engine.handBack(1, at(2));
    exiting = FanHelperReply::decode<FanHelperReply::Status>(engine.handle(
        1, FanHelperReply::encode(FanHelperCall{FanHelperSelector::exitForUpdate}), at(3), exitRequested));
    ASSERT_TRUE(exiting);
    EXPECT_TRUE(exitRequested);

    const auto garbled =
        FanHelperReply::decode<FanHelperReply::Status>(engine.handle(1, "{not json", at(4), exitRequested));
    ASSERT_TRUE(garbled);
    EXPECT_EQ(garbled->reason, FanReason::invalidRequest);
}

// Fan 1's mode key refuses every command, so fan 1 can be neither handed back nor read.
void breakModeOfFanOne(SimSMC& sim, bool broken) {
    sim.setResult(FanKeys::mode(1, FanLayout::ModeKey::lowercase), broken ? platform::smcblock::keyNotWritable : 0);
}

TEST_F(EngineFixture, AFailedHandBackHoldsTheFansOnTheSafetyCurveAndIsRetriedUntilItWorks) {
    ASSERT_TRUE(engine.apply(1, 0, false, at(0)).accepted);
    breakModeOfFanOne(*sim, true);
    auto status = engine.handBack(1, at(1));
    EXPECT_EQ(status.state, FanHelperReply::Status::State::safeHold);
    EXPECT_TRUE(status.safeHold);
    EXPECT_TRUE(status.controlling);
    EXPECT_EQ(status.reason, FanReason::safeHold);
    EXPECT_FALSE(status.lastRelease);
    EXPECT_EQ(status.setByPellory, (std::vector<std::int64_t>{0, 1}));
    EXPECT_EQ(engine.apply(2, 1, true, at(1)).reason, FanReason::safeHold);

    // Two more tries half a second apart, then one every ten seconds; meanwhile the held fan
    // follows the safety curve (85 °C is 4000 rpm on fan 1's 1000 … 5000).
    temperatures = {85, 84, 83, 82};
    EXPECT_EQ(engine.tickInterval(), FanPolicy::releaseRetryGap);
    engine.tick(at(1.5));
    engine.tick(at(2));
    EXPECT_EQ(engine.tickInterval(), FanPolicy::tickInterval);
    EXPECT_TRUE(engine.isInSafeHold());
    for (double t = 3; t < 12; ++t) engine.tick(at(t));
    breakModeOfFanOne(*sim, false);
    EXPECT_EQ(sim->fans()[1].target, 4000);
    EXPECT_EQ(sim->fans()[1].mode, 1);
    engine.tick(at(11.5));
    EXPECT_TRUE(engine.isInSafeHold()) << "no try before ten seconds passed";
    engine.tick(at(12));
    status = engine.status();
    EXPECT_EQ(status.state, FanHelperReply::Status::State::idle);
    EXPECT_FALSE(status.safeHold);
    EXPECT_FALSE(status.controlling);
    EXPECT_EQ(modes(), (std::vector<std::uint8_t>{0, 0}));
    ASSERT_TRUE(status.lastRelease);
    EXPECT_EQ(status.lastRelease->fans, (std::vector<std::int64_t>{0, 1}));
    EXPECT_EQ(status.lastRelease->at, at(12).wall);
    EXPECT_EQ(status.setByPellory, std::vector<std::int64_t>{});
}

TEST_F(EngineFixture, AFailingControllerDuringABoostEndsInSafeHoldWithTheReason) {
    ASSERT_TRUE(engine.apply(1, 0, true, at(0)).accepted);
    sim->failCalls(platform::smcReturnIOError);
    engine.tick(at(1));
    const auto status = engine.status();
    EXPECT_EQ(status.state, FanHelperReply::Status::State::safeHold);
    EXPECT_EQ(status.reason, FanReason::smcFailed);
    EXPECT_FALSE(status.request);

    sim->failCalls(std::nullopt);
    engine.tick(at(1.5));
    EXPECT_FALSE(engine.isHolding());
    ASSERT_TRUE(engine.status().lastRelease);
    EXPECT_EQ(engine.status().lastRelease->reason, FanReason::smcFailed);
    EXPECT_EQ(modes(), (std::vector<std::uint8_t>{0, 0}));
}

TEST_F(EngineFixture, AnExitTriesEveryHandBackAtOnce) {
    int failures = 2;
    // Fan 1 refuses its mode until after the second try has read it back, so only the third works.
    FanHelperEngine exiting({sim, [this] { return temperatures; },
                             [&] {
                                 ++restores;
                                 breakModeOfFanOne(*sim, --failures > 0);
                             },
                             "1", std::nullopt});
    ASSERT_TRUE(exiting.apply(1, 0, true, at(0)).accepted);
    breakModeOfFanOne(*sim, true);
    exiting.handBackAll(at(1));
    EXPECT_FALSE(exiting.isHolding());
    EXPECT_EQ(restores, 3);
    EXPECT_EQ(modes(), (std::vector<std::uint8_t>{0, 0}));
    ASSERT_TRUE(exiting.status().lastRelease);
    EXPECT_EQ(exiting.status().lastRelease->reason, FanReason::exiting);
}

TEST(FanHelperSensorRule, TheFansMayBeTakenWithUpToFourSensorsAllAnswering) {
    struct Case {
        const char* name;
        int valid;
        std::size_t found;
        bool stale;
        std::optional<FanReason> refusal;
    };
    const std::vector<Case> cases{
        {"none found", 0, 0, false, FanReason::noTemperature},
        {"found but silent", 0, 2, false, FanReason::noTemperature},
        {"one of one", 1, 1, false, std::nullopt},
        {"two of two", 2, 2, false, std::nullopt},
        {"one of two", 1, 2, false, FanReason::tooFewSensors},
        {"three of four", 3, 4, false, FanReason::tooFewSensors},
        {"four of four", 4, 4, false, std::nullopt},
        {"four of twelve", 4, 12, false, std::nullopt},
        {"three of twelve", 3, 12, false, FanReason::tooFewSensors},
        {"stale comes first", 1, 2, true, FanReason::staleTemperature},
    };
    for (const auto& c : cases) {
        const ThermalSummary summary{c.valid, c.valid > 0 ? std::optional<double>(60) : std::nullopt, c.stale};
        EXPECT_EQ(FanHelperEngine::sensorRefusal(summary, c.found), c.refusal) << c.name;
    }
}

TEST_F(EngineFixture, AFloodingClientIsRefusedWhileOthersGoOn) {
    bool exitRequested = false;
    const auto statusCall = FanHelperReply::encode(FanHelperCall{FanHelperSelector::status});
    const auto applyCall = FanHelperReply::encode(FanHelperCall::apply(FanRequest::max()));
    engine.clientConnected(1, at(0));
    engine.clientConnected(2, at(0));
    for (int call = 0; call < FanPolicy::callBurst; ++call) {
        const auto answer =
            FanHelperReply::decode<FanHelperReply::Status>(engine.handle(1, statusCall, at(0), exitRequested));
        ASSERT_TRUE(answer);
        EXPECT_NE(answer->reason, FanReason::invalidRequest) << call;
    }
    const auto refused =
        FanHelperReply::decode<FanHelperReply::ApplyResult>(engine.handle(1, applyCall, at(0), exitRequested));
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->accepted);
    EXPECT_EQ(refused->reason, FanReason::invalidRequest);
    EXPECT_EQ(modes(), (std::vector<std::uint8_t>{0, 0}));

    // Another client is not held back by the first one's calls.
    const auto other =
        FanHelperReply::decode<FanHelperReply::ApplyResult>(engine.handle(2, applyCall, at(0), exitRequested));
    ASSERT_TRUE(other);
    EXPECT_TRUE(other->accepted);

    // A fifth of a second brings one call back.
    EXPECT_TRUE(
        FanHelperReply::decode<FanHelperReply::ApplyResult>(engine.handle(1, applyCall, at(0.25), exitRequested))
            ->accepted);
    EXPECT_FALSE(
        FanHelperReply::decode<FanHelperReply::ApplyResult>(engine.handle(1, applyCall, at(0.25), exitRequested))
            ->accepted);
    // Letting go is never refused.
    engine.handle(2, FanHelperReply::encode(FanHelperCall{FanHelperSelector::handBack}), at(0.25), exitRequested);
    engine.handle(1, FanHelperReply::encode(FanHelperCall{FanHelperSelector::handBack}), at(0.25), exitRequested);
    EXPECT_FALSE(engine.isHolding());
    EXPECT_EQ(modes(), (std::vector<std::uint8_t>{0, 0}));
}

TEST_F(EngineFixture, SleepHandsTheFansBackAndTheStandingRequestComesBackAfterTheWake) {
    engine.clientConnected(1, at(0));
    ASSERT_TRUE(engine.apply(1, 0.5, false, at(0)).accepted);
    engine.willSleep(at(1));
    EXPECT_FALSE(engine.isHolding());
    EXPECT_EQ(modes(), (std::vector<std::uint8_t>{0, 0}));
    auto status = engine.status();
    EXPECT_EQ(status.reason, FanReason::sleeping);
    ASSERT_TRUE(status.lastRelease);
    EXPECT_EQ(status.lastRelease->reason, FanReason::sleeping);
    EXPECT_EQ(status.request, FanRequest::make(0.5, false));

    // Asked while asleep: kept for the wake, not carried out.
    const auto asked = engine.apply(1, 0, true, at(2));
    EXPECT_FALSE(asked.accepted);
    EXPECT_EQ(asked.reason, FanReason::sleeping);
    EXPECT_EQ(modes(), (std::vector<std::uint8_t>{0, 0}));
    EXPECT_FALSE(engine.resume(at(3))) << "still asleep";

    engine.didWake(at(5));
    EXPECT_FALSE(engine.resume(at(5 + FanPolicy::wakeSettle - 0.5))) << "the wake has not settled";
    ASSERT_TRUE(engine.resume(at(10)));
    status = engine.status();
    EXPECT_TRUE(status.controlling);
    EXPECT_FALSE(status.reason);
    EXPECT_EQ(status.request, FanRequest::max());
    EXPECT_EQ(modes(), (std::vector<std::uint8_t>{1, 1}));
}

TEST_F(EngineFixture, AClientThatLeftDuringTheSleepIsNotBoostedAfterTheWake) {
    engine.clientConnected(1, at(0));
    ASSERT_TRUE(engine.apply(1, 0, true, at(0)).accepted);
    engine.willSleep(at(1));
    engine.clientGone(1, at(2));
    engine.didWake(at(5));
    EXPECT_FALSE(engine.resume(at(10)));
    EXPECT_EQ(modes(), (std::vector<std::uint8_t>{0, 0}));
}

TEST(FanHelperModeSwitchSpacing, ABoostAskedTooSoonAfterTheFansChangedHandsIsTakenOnceTheSpacingHasPassed) {
    struct Case {
        const char* name;
        std::function<void(Rig&)> before;
        double askAt;
        double takenAt;
    };
    const double spacing = FanPolicy::modeSwitchSpacing;
    const std::vector<Case> cases{
        {"first boost", [](Rig&) {}, 0, 0},
        {"the hand-back counts, not the takeover before it",
         [](Rig& f) {
             f.engine.apply(1, 0, true, Rig::at(0));
             f.engine.handBack(1, Rig::at(2));
         },
         4, 2 + spacing},
        {"spacing already passed",
         [](Rig& f) {
             f.engine.apply(1, 0, true, Rig::at(0));
             f.engine.handBack(1, Rig::at(2));
         },
         2 + spacing, 2 + spacing},
        {"a hand-back for a failed boost counts",
         [](Rig& f) {
             f.engine.apply(1, 0, true, Rig::at(0));
             f.temperatures.clear();
             for (int second = 1; second <= FanPolicy::missedTicksAllowed; ++second) f.engine.tick(Rig::at(second));
             f.temperatures = {60, 61, 62, 63};
         },
         5, FanPolicy::missedTicksAllowed + spacing},
        {"after a wake only the wake's settling counts",
         [](Rig& f) {
             f.engine.apply(1, 0, true, Rig::at(0));
             f.engine.willSleep(Rig::at(1));
             f.engine.handBack(1, Rig::at(1.5));
             f.engine.didWake(Rig::at(2));
         },
         3, 2 + FanPolicy::wakeSettle},
    };
    for (const auto& c : cases) {
        Rig f;
        c.before(f);
        ASSERT_FALSE(f.engine.isHolding()) << c.name;
        const auto asked = f.engine.apply(2, 0, true, Rig::at(c.askAt));
        EXPECT_TRUE(asked.accepted) << c.name;
        EXPECT_FALSE(asked.reason) << c.name;
        EXPECT_EQ(asked.status.request, FanRequest::max()) << c.name;
        if (c.takenAt == c.askAt) {
            EXPECT_TRUE(asked.status.controlling) << c.name;
            EXPECT_EQ(f.modes(), (std::vector<std::uint8_t>{1, 1})) << c.name;
            continue;
        }
        EXPECT_FALSE(asked.status.controlling) << c.name;
        EXPECT_EQ(f.modes(), (std::vector<std::uint8_t>{0, 0})) << c.name;
        EXPECT_EQ(f.engine.takeoverDueAt(), c.takenAt) << c.name;
        EXPECT_FALSE(f.engine.resume(Rig::at(c.takenAt - 0.5))) << c.name;
        EXPECT_EQ(f.modes(), (std::vector<std::uint8_t>{0, 0})) << c.name;
        EXPECT_TRUE(f.engine.resume(Rig::at(c.takenAt))) << c.name;
        EXPECT_TRUE(f.engine.status().controlling) << c.name;
        EXPECT_EQ(f.modes(), (std::vector<std::uint8_t>{1, 1})) << c.name;
        EXPECT_FALSE(f.engine.takeoverDueAt()) << c.name;
    }
}

TEST_F(EngineFixture, LettingTheFansGoIsNeverHeldBackAndAWithdrawnWaitingBoostIsNotTaken) {
    ASSERT_TRUE(engine.apply(1, 0, true, at(0)).accepted);
    engine.handBack(1, at(1));
    EXPECT_EQ(modes(), (std::vector<std::uint8_t>{0, 0})) << "one second after the takeover";
    ASSERT_TRUE(engine.apply(1, 0.5, false, at(2)).accepted);
    EXPECT_TRUE(engine.takeoverDueAt());
    engine.handBack(1, at(3));
    EXPECT_FALSE(engine.takeoverDueAt());
    EXPECT_FALSE(engine.status().request);
    EXPECT_FALSE(engine.resume(at(1 + FanPolicy::modeSwitchSpacing)));
    EXPECT_EQ(modes(), (std::vector<std::uint8_t>{0, 0}));
}

TEST(FanHelperSleepHandBack, AFailedHandBackBeforeSleepIsRetriedForUpToTheWait) {
    struct Case {
        const char* name;
        int fixedOnPause;  // 0: the fan never answers again
        bool timeMoves;
        int pauses;
        bool handedBack;
    };
    const int most = static_cast<int>(FanPolicy::sleepHandBackWait / FanPolicy::releaseRetryGap);
    const std::vector<Case> cases{
        {"the first try works", -1, true, 0, true},
        {"the third retry works", 3, true, 3, true},
        {"it never works: the machine waits no longer than the wait", 0, true, most, false},
        {"a pause that returns at once still ends", 0, false, most, false},
    };
    for (const auto& c : cases) {
        Rig f;
        ASSERT_TRUE(f.engine.apply(1, 0, true, Rig::at(0)).accepted);
        if (c.fixedOnPause >= 0) breakModeOfFanOne(*f.sim, true);
        double now = 1;
        int pauses = 0;
        f.engine.willSleep(Rig::at(now), [&](double seconds) {
            EXPECT_EQ(seconds, FanPolicy::releaseRetryGap) << c.name;
            if (c.timeMoves) now += seconds;
            if (++pauses == c.fixedOnPause) breakModeOfFanOne(*f.sim, false);
            return Rig::at(now);
        });
        EXPECT_EQ(pauses, c.pauses) << c.name;
        EXPECT_LE(now - 1, FanPolicy::sleepHandBackWait) << c.name;
        EXPECT_EQ(f.engine.isHolding(), !c.handedBack) << c.name;
        EXPECT_EQ(f.engine.isInSafeHold(), !c.handedBack) << c.name;
        EXPECT_EQ(f.modes()[1], c.handedBack ? 0 : 1) << c.name;
        EXPECT_EQ(f.engine.status().request, FanRequest::max()) << c.name << ": the request stands over the sleep";
    }
}

struct JournalFixture : EngineFixture {
    std::filesystem::path folder;
    // The helper's loop syncs its journal before it touches a fan, as its program allows.
    platform::MainThreadWaitHandler guard;

    void SetUp() override {
        guard = platform::setMainThreadWaitHandler([](std::string_view) {});
        char pattern[] = "/tmp/fanjournal-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override {
        platform::setMainThreadWaitHandler(std::move(guard));
        platform::files::testing::clearWriteFault();
        std::filesystem::remove_all(folder);
    }
    FanHelperEngine journaled() {
        return FanHelperEngine({sim, [this] { return temperatures; }, {}, "1", std::nullopt, folder / "state"});
    }
};

TEST_F(JournalFixture, AHelperStartedAfterACrashHandsBackTheFansTheEarlierRunSet) {
    {
        auto crashed = journaled();
        ASSERT_TRUE(crashed.apply(1, 0, true, at(0)).accepted);
        // The run ends here without a hand-back, as a kill would end it.
    }
    ASSERT_EQ(modes(), (std::vector<std::uint8_t>{1, 1}));
    const auto onDisk = FanHelperJournal(folder / "state").load();
    ASSERT_TRUE(onDisk && *onDisk);
    EXPECT_EQ((*onDisk)->fans, (std::vector<std::int64_t>{0, 1}));

    auto fresh = journaled();
    fresh.recover(at(100));
    EXPECT_EQ(modes(), (std::vector<std::uint8_t>{0, 0}));
    auto status = fresh.status();
    EXPECT_TRUE(status.recoveredOrphan);
    EXPECT_FALSE(status.controlling);
    EXPECT_EQ(status.setByPellory, std::vector<std::int64_t>{});
    ASSERT_TRUE(status.lastRelease);
    EXPECT_EQ(status.lastRelease->fans, (std::vector<std::int64_t>{0, 1}));
    EXPECT_EQ(status.lastRelease->reason, FanReason::exiting);

    // The next start finds nothing left, but still the record of that hand-back.
    auto later = journaled();
    later.recover(at(200));
    status = later.status();
    EXPECT_FALSE(status.recoveredOrphan);
    ASSERT_TRUE(status.lastRelease);
    EXPECT_EQ(status.lastRelease->at, at(100).wall);
}

TEST_F(JournalFixture, FansTheSystemTookBackBeforeTheNextStartAreOnlyForgotten) {
    {
        auto crashed = journaled();
        ASSERT_TRUE(crashed.apply(1, 0, true, at(0)).accepted);
    }
    auto fans = sim->fans();
    fans[0].mode = 0;
    sim->setFans(fans);
    const auto writesBefore = sim->calls(platform::smcblock::writeKey);

    auto fresh = journaled();
    fresh.recover(at(100));
    auto status = fresh.status();
    EXPECT_TRUE(status.recoveredOrphan);
    EXPECT_EQ(status.setByPellory, std::vector<std::int64_t>{});
    ASSERT_TRUE(status.lastRelease);
    EXPECT_EQ(status.lastRelease->fans, std::vector<std::int64_t>{1}) << "only fan 1 was still manual";
    EXPECT_EQ(modes(), (std::vector<std::uint8_t>{0, 0}));
    EXPECT_GT(sim->calls(platform::smcblock::writeKey), writesBefore);

    // Once every fan is the system's, a start writes nothing at all.
    {
        auto again = journaled();
        ASSERT_TRUE(again.apply(1, 0, true, at(200)).accepted);
    }
    sim->setFans({{1200, 6000, 1500, 1500, 3}, {1000, 5000, 1400, 1400, 0}});
    const auto writesThen = sim->calls(platform::smcblock::writeKey);
    auto last = journaled();
    last.recover(at(300));
    EXPECT_TRUE(last.status().recoveredOrphan);
    EXPECT_EQ(last.status().setByPellory, std::vector<std::int64_t>{});
    EXPECT_EQ(sim->calls(platform::smcblock::writeKey), writesThen);
    EXPECT_EQ(FanHelperJournal(folder / "state").load().value()->fans, std::vector<std::int64_t>{});
}

TEST_F(JournalFixture, ABoostThatCannotBeRecordedIsRefusedAndTouchesNoFan) {
    auto engine = journaled();
    platform::files::testing::failWritesAfter(0);
    const auto result = engine.apply(1, 0, true, at(0));
    EXPECT_FALSE(result.accepted);
    EXPECT_EQ(result.reason, FanReason::journalFailed);
    EXPECT_EQ(result.status.setByPellory, std::vector<std::int64_t>{});
    EXPECT_EQ(modes(), (std::vector<std::uint8_t>{0, 0}));
}

TEST_F(JournalFixture, AnUnreadableJournalIsMovedAsideAndManualFansGoBackOnlyWhenAsked) {
    ASSERT_TRUE(platform::testing::offMainThread([&] {
        return platform::files::writeAtomically(folder / "state" / FanHelperJournal::fileName, "{\"fans\": [\"x\"]}");
    }));
    sim->setFans({{1200, 6000, 3000, 3000, 1}, {1000, 5000, 1400, 1400, 0}});
    std::vector<std::string> lines;
    auto engine = FanHelperEngine({sim,
                                   [this] { return temperatures; },
                                   {},
                                   "1",
                                   std::nullopt,
                                   folder / "state",
                                   [&](const std::string& line) { lines.push_back(line); }});
    engine.recover(at(0));
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find("could not be read; it was moved to"), std::string::npos) << lines[0];
    EXPECT_FALSE(std::filesystem::exists(folder / "state" / FanHelperJournal::fileName));
    EXPECT_EQ(modes(), (std::vector<std::uint8_t>{1, 0}));
    EXPECT_FALSE(engine.status().recoveredOrphan);

    // With no record to go by, a plain release hands back every manual fan.
    const auto released = engine.releaseFans(at(1));
    EXPECT_TRUE(released.released);
    EXPECT_EQ(released.fans, std::vector<std::int64_t>{0});
    EXPECT_EQ(modes(), (std::vector<std::uint8_t>{0, 0}));
}

TEST(FanHelperJournalRecord, RoundTripsAndRefusesWhatItCannotRead) {
    const FanJournalRecord record{
        {0, 2},
        FanRelease{FanReason::sleeping, platform::WallTime{} + platform::seconds(12), {0, 2}, {{0, 1800, 1790, 0}}, 3}};
    EXPECT_EQ(FanHelperJournal::decode(FanHelperJournal::encode(record)), record);
    EXPECT_EQ(FanHelperJournal::decode(FanHelperJournal::encode({})), FanJournalRecord{});
    for (const char* bad : {"", "[]", "{}", "{\"fans\": 1}", "{\"fans\": [1.5]}", "{\"fans\": [], \"lastRelease\": 3}"})
        EXPECT_FALSE(FanHelperJournal::decode(bad)) << bad;
}

}  // namespace
}  // namespace pellory
