#include "fanhelper/FanHelperEngine.h"

#include <gtest/gtest.h>

#include <limits>

#include "PlatformKit/fans/SimSMC.h"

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

}  // namespace
}  // namespace pellory
