#include "fanhelper/FanHelperService.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <vector>

#include "PlatformKit/codeidentity/PeerProcess.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/fans/SimSMC.h"
#include "PlatformKit/ipc/MessageClient.h"
#include "PlatformKit/session/SimSessionEvents.h"

namespace pellory {
namespace {

namespace fs = std::filesystem;

struct ServiceFixture : ::testing::Test {
    platform::ManualMainLoop loop;
    fs::path folder;
    int exits = 0;

    void SetUp() override {
        char pattern[] = "/tmp/fanservice-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        fs::permissions(folder, fs::perms::owner_all);
    }
    void TearDown() override { fs::remove_all(folder); }

    std::unique_ptr<FanHelperService> start() {
        FanHelperService::Options options;
        options.folder = folder;
        options.testingFolderOwner = platform::ownUserID();
        options.checkClient = [](const platform::PeerProcess&) -> std::expected<void, std::string> { return {}; };
        auto sim = std::make_shared<platform::SimSMC>();
        sim->setFans({{}});
        options.engine.transport = sim;
        options.onExit = [this] { ++exits; };
        auto service = FanHelperService::start(std::move(options));
        EXPECT_TRUE(service) << (service ? "" : service.error());
        loop.runUntilIdle();
        return service ? std::move(*service) : nullptr;
    }
};

TEST_F(ServiceFixture, AnIdleHelperExitsOnceAfterTheIdleTimeAndLeavesNoTimerBehind) {
    const auto service = start();
    ASSERT_TRUE(service);
    EXPECT_TRUE(fs::exists(service->socketPath()));
    loop.advance(platform::seconds(FanPolicy::idleExitAfter - 1));
    EXPECT_EQ(exits, 0);
    loop.advance(platform::seconds(1));
    EXPECT_EQ(exits, 1);
    EXPECT_EQ(loop.clock().pendingCount(), 0u);
    loop.advance(platform::seconds(FanPolicy::idleExitAfter * 2));
    EXPECT_EQ(exits, 1);
}

// A helper over two simulated fans, called by clients on their own threads while the test runs
// the main queue.
struct BoostFixture : ServiceFixture {
    std::shared_ptr<platform::SimSMC> sim = std::make_shared<platform::SimSMC>();
    std::shared_ptr<platform::SimSessionEvents> session = std::make_shared<platform::SimSessionEvents>();
    std::vector<std::string> lines;
    std::unique_ptr<FanHelperService> service;

    void startBoosting(std::size_t maximumClients = FanPolicy::maxConnections) {
        sim->setFans({{1200, 6000, 1500, 1500, 0}, {1000, 5000, 1400, 1400, 0}});
        FanHelperService::Options options;
        options.folder = folder;
        options.testingFolderOwner = platform::ownUserID();
        options.checkClient = [](const platform::PeerProcess&) -> std::expected<void, std::string> { return {}; };
        options.engine.transport = sim;
        auto turn = std::make_shared<int>(0);
        // Readings that move a little, as live sensors do.
        options.engine.dieTemperatures = [turn] {
            const double wobble = (++*turn % 2) * 0.25;
            return std::vector<double>{60 + wobble, 61 + wobble, 62 + wobble, 63 + wobble};
        };
        options.sessionEvents = session;
        options.maximumClients = maximumClients;
        options.log = [this](const std::string& line) { lines.push_back(line); };
        auto started = FanHelperService::start(std::move(options));
        ASSERT_TRUE(started) << (started ? "" : started.error());
        service = std::move(*started);
        loop.runUntilIdle();
    }

    std::unique_ptr<platform::MessageClient> client() const {
        return std::make_unique<platform::MessageClient>(platform::MessageClient::Options{
            service->socketPath(),
            [](const platform::PeerProcess&) -> std::expected<void, std::string> { return {}; }});
    }

    // Runs the main queue until `done` holds; the limit only keeps a broken test from hanging.
    void runUntil(const std::function<bool()>& done) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done() && std::chrono::steady_clock::now() < limit) loop.runUntilIdle();
    }

    std::expected<std::string, platform::MessageFailure> call(platform::MessageClient& client,
                                                              const FanHelperCall& request) {
        auto reply = std::async(std::launch::async,
                                [&] { return client.call(FanHelperReply::encode(request), platform::seconds(15)); });
        runUntil([&] { return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        return reply.get();
    }

    std::vector<std::uint8_t> modes() const {
        std::vector<std::uint8_t> modes;
        for (const auto& fan : sim->fans()) modes.push_back(fan.mode);
        return modes;
    }
};

TEST_F(BoostFixture, SleepHandsTheFansBackAndTheBoostReturnsAfterTheWakeHasSettled) {
    startBoosting();
    auto owner = client();
    const auto applied = call(*owner, FanHelperCall::apply(FanRequest::max()));
    ASSERT_TRUE(applied);
    ASSERT_TRUE(FanHelperReply::decode<FanHelperReply::ApplyResult>(*applied)->accepted);
    EXPECT_EQ(modes(), (std::vector<std::uint8_t>{1, 1}));
    EXPECT_TRUE(session->holdsInhibitor());

    session->postWillSleep();
    loop.runUntilIdle();
    EXPECT_EQ(modes(), (std::vector<std::uint8_t>{0, 0}));
    // The machine was held back only until the fans were handed back.
    EXPECT_FALSE(session->holdsInhibitor());
    auto status = FanHelperReply::decode<FanHelperReply::Status>(*call(*owner, {FanHelperSelector::status}));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->reason, FanReason::sleeping);
    EXPECT_FALSE(status->controlling);

    session->postDidWake();
    loop.runUntilIdle();
    loop.advance(platform::seconds(FanPolicy::wakeSettle - 0.5));
    EXPECT_EQ(modes(), (std::vector<std::uint8_t>{0, 0}));
    loop.advance(platform::seconds(0.5));
    EXPECT_EQ(modes(), (std::vector<std::uint8_t>{1, 1}));
    status = FanHelperReply::decode<FanHelperReply::Status>(*call(*owner, {FanHelperSelector::status}));
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->controlling);
    EXPECT_EQ(status->request, FanRequest::max());

    owner.reset();
    runUntil([&] { return modes() == std::vector<std::uint8_t>{0, 0}; });
    EXPECT_EQ(modes(), (std::vector<std::uint8_t>{0, 0}));
}

TEST_F(BoostFixture, ABoostAskedRightAfterAHandBackIsTakenWhenTheFansMayChangeHandsAgain) {
    startBoosting();
    auto owner = client();
    ASSERT_TRUE(call(*owner, FanHelperCall::apply(FanRequest::max())));
    ASSERT_TRUE(call(*owner, {FanHelperSelector::handBack}));
    EXPECT_EQ(modes(), (std::vector<std::uint8_t>{0, 0}));
    loop.advance(platform::seconds(1));

    const auto asked = FanHelperReply::decode<FanHelperReply::ApplyResult>(
        *call(*owner, FanHelperCall::apply(*FanRequest::make(0.5, false))));
    ASSERT_TRUE(asked);
    EXPECT_TRUE(asked->accepted);
    EXPECT_FALSE(asked->status.controlling);
    loop.advance(platform::seconds(FanPolicy::modeSwitchSpacing - 1.5));
    EXPECT_EQ(modes(), (std::vector<std::uint8_t>{0, 0}));
    loop.advance(platform::seconds(0.5));
    EXPECT_EQ(modes(), (std::vector<std::uint8_t>{1, 1}));
    const auto status = FanHelperReply::decode<FanHelperReply::Status>(*call(*owner, {FanHelperSelector::status}));
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->controlling);
    EXPECT_EQ(status->request, FanRequest::make(0.5, false));
    EXPECT_EQ(loop.clock().pendingCount(), 1u) << "the tick alone";
}

TEST_F(BoostFixture, AConnectionBeyondTheCapIsClosedAtOnceAndLogged) {
    startBoosting(2);
    auto first = client();
    auto second = client();
    ASSERT_TRUE(call(*first, {FanHelperSelector::status}));
    ASSERT_TRUE(call(*second, {FanHelperSelector::status}));
    auto third = client();
    EXPECT_FALSE(call(*third, {FanHelperSelector::status}));
    const auto turnedAway = [&] {
        return std::ranges::any_of(lines, [](const auto& line) {
            return line == "A client was turned away because 2 clients are connected already.";
        });
    };
    runUntil(turnedAway);
    EXPECT_TRUE(turnedAway());
    // The clients already in are served as before.
    EXPECT_TRUE(call(*first, {FanHelperSelector::status}));
}

TEST_F(BoostFixture, AFailedHandBackIsTriedAgainHalfASecondLater) {
    startBoosting();
    auto owner = client();
    ASSERT_TRUE(call(*owner, FanHelperCall::apply(FanRequest::max())));
    const auto modeKey = FanKeys::mode(1, FanLayout::ModeKey::lowercase);
    sim->setResult(modeKey, platform::smcblock::keyNotWritable);
    const auto held = FanHelperReply::decode<FanHelperReply::Status>(*call(*owner, {FanHelperSelector::handBack}));
    ASSERT_TRUE(held);
    EXPECT_EQ(held->state, FanHelperReply::Status::State::safeHold);
    sim->setResult(modeKey, 0);
    loop.advance(platform::seconds(FanPolicy::releaseRetryGap));
    EXPECT_EQ(modes(), (std::vector<std::uint8_t>{0, 0}));
    const auto status = FanHelperReply::decode<FanHelperReply::Status>(*call(*owner, {FanHelperSelector::status}));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->state, FanHelperReply::Status::State::idle);
}

TEST_F(BoostFixture, TheOnlyTimersAreTheIdleDeadlineWithNobodyThereAndTheTickWhileFansAreHeld) {
    startBoosting();
    EXPECT_EQ(loop.clock().pendingCount(), 1u) << "the idle deadline";
    auto owner = client();
    ASSERT_TRUE(call(*owner, {FanHelperSelector::status}));
    EXPECT_EQ(loop.clock().pendingCount(), 0u) << "a client is connected and nothing is held";
    ASSERT_TRUE(call(*owner, FanHelperCall::apply(FanRequest::max())));
    EXPECT_EQ(loop.clock().pendingCount(), 1u) << "the tick";
    ASSERT_TRUE(call(*owner, {FanHelperSelector::handBack}));
    EXPECT_EQ(loop.clock().pendingCount(), 0u);
    owner.reset();
    runUntil([&] { return loop.clock().pendingCount() == 1; });
    EXPECT_EQ(loop.clock().pendingCount(), 1u) << "the idle deadline again";
}

}  // namespace
}  // namespace pellory
