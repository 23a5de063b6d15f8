#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "FanKit/FanHelperClient.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/ipc/MessageServer.h"
#include "PlatformKit/testing/CapturingLogSink.h"
#include "PlatformKit/testing/ManualWork.h"
#include "PlatformKit/testing/TemporaryHome.h"
#include "fanshared/FanHelperIdentity.h"
#include "signing/CodeIdentity.h"
#include "signing/PeerChecks.h"

namespace pellory {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::MessageServer;
using Failure = FanHelperClient::Failure;
using FailureKind = Failure::Kind;

FanHelperReply::Status boosting() {
    FanHelperReply::Status status;
    status.state = FanHelperReply::Status::State::boosting;
    status.controlling = true;
    status.request = FanRequest{0.5, false};
    status.fans = {{0, 3000, 1200, 5800, 3500, 1}};
    status.setByPellory = std::vector<std::int64_t>{0};
    return status;
}

// A stand-in for the helper: answers each call with a canned record, or holds it unanswered.
struct FakeHelper {
    fs::path folder;
    std::unique_ptr<MessageServer> server;
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<FanHelperCall> calls;
    std::vector<MessageServer::Reply> held;
    bool hold = false;
    std::function<std::string(const FanHelperCall&)> answer = [](const FanHelperCall& call) -> std::string {
        switch (call.selector) {
        case FanHelperSelector::hello: return FanHelperReply::encode(FanHelperReply::Hello{1, "abc", "42"});
        case FanHelperSelector::apply:
            return FanHelperReply::encode(FanHelperReply::ApplyResult{true, std::nullopt, boosting()});
        case FanHelperSelector::releaseFans:
        case FanHelperSelector::releaseUnrecordedFans:
            return FanHelperReply::encode(FanHelperReply::ReleaseResult{true, {0}, std::nullopt, {}, std::nullopt});
        default: return FanHelperReply::encode(boosting());
        }
    };

    explicit FakeHelper(fs::path where, platform::PeerCheck checkClient = nullptr) : folder(std::move(where)) {
        start(std::move(checkClient));
    }
    void start(platform::PeerCheck checkClient = nullptr) {
        MessageServer::Options options;
        options.folder = folder;
        options.socketName = "fanhelper.sock";
        options.testingFolderOwner = ::geteuid();
        options.checkClient = std::move(checkClient);
        options.onRequest = [this](MessageServer::ClientID, const platform::PeerProcess&, std::string request,
                                   MessageServer::Reply reply) {
            std::unique_lock lock(mutex);
            const auto call = FanHelperReply::decode<FanHelperCall>(request).value();
            calls.push_back(call);
            if (hold)
                held.push_back(std::move(reply));
            else
                reply(answer(call));
            arrived.notify_all();
        };
        server = MessageServer::start(std::move(options)).value();
    }
    void stop() { server.reset(); }
    void waitForCalls(std::size_t count) {
        std::unique_lock lock(mutex);
        arrived.wait(lock, [&] { return calls.size() >= count; });
    }
    std::size_t callCount() {
        std::lock_guard lock(mutex);
        return calls.size();
    }
};

struct ClientRig {
    platform::ManualMainLoop loop;
    platform::testing::TemporaryHome home;
    fs::path folder = home.path() / "run";
    std::optional<FakeHelper> helper{std::in_place, folder};
    int interruptions = 0, invalidations = 0, refusals = 0;
    std::shared_ptr<FanHelperClient> client;
    std::jthread dropper;

    explicit ClientRig(uid_t helperUser = ::geteuid()) {
        client = FanHelperClient::make(
            {folder / "fanhelper.sock",
             PeerChecks::serverRunning(helperUser, {CodeIdentity::ownCDHash(), std::nullopt}, "the fan helper")},
            [this] { ++interruptions; }, [this] { ++invalidations; }, [this] { ++refusals; });
    }
    // Lets every call and re-hello in flight finish, and runs what they handed to the main thread.
    void settle() {
        for (int i = 0; i < 3; ++i) {
            client->queue().waitUntilIdle();
            loop.runUntilIdle();
        }
    }
};

TEST(FanHelperClientTest, EachCallSendsItsSelectorAndDecodesItsRecord) {
    ClientRig rig;
    auto& client = *rig.client;
    EXPECT_EQ(client.helloBlocking(), (FanHelperReply::Hello{1, "abc", "42"}));
    EXPECT_EQ(client.statusBlocking(), boosting());
    EXPECT_TRUE(client.applyBlocking(FanRequest::max())->accepted);
    EXPECT_EQ(client.handBackBlocking(), boosting());
    EXPECT_EQ(client.releaseFansBlocking()->fans, std::vector<std::int64_t>{0});
    EXPECT_TRUE(client.releaseUnrecordedFansBlocking()->released);

    std::optional<FanHelperClient::Result<FanHelperReply::Status>> exited;
    std::optional<FanHelperClient::Result<FanHelperReply::ApplyResult>> applied;
    client.exitForUpdate([&](auto result) { exited = std::move(result); });
    client.apply({0.25, false}, [&](auto result) { applied = std::move(result); });
    rig.settle();
    EXPECT_EQ(exited, boosting());
    ASSERT_TRUE(applied && *applied);
    EXPECT_TRUE((*applied)->accepted);

    const std::vector<FanHelperCall> expected{
        {FanHelperSelector::hello},    {FanHelperSelector::status},      FanHelperCall::apply(FanRequest::max()),
        {FanHelperSelector::handBack}, {FanHelperSelector::releaseFans}, {FanHelperSelector::releaseUnrecordedFans},
    };
    std::lock_guard lock(rig.helper->mutex);
    ASSERT_EQ(rig.helper->calls.size(), 8u);
    EXPECT_EQ(std::vector(rig.helper->calls.begin(), rig.helper->calls.begin() + 6), expected);
    EXPECT_EQ(rig.client->connectionRecord()->run, 0);
    EXPECT_EQ(rig.interruptions + rig.invalidations + rig.refusals, 0);
}

TEST(FanHelperClientTest, AnAnswerThatIsNotTheRecordIsUnreadable) {
    for (const std::string& reply :
         {std::string("not json"), FanHelperReply::encode(FanHelperReply::Hello{1, {}, "1"})}) {
        SCOPED_TRACE(reply);
        ClientRig rig;
        rig.helper->answer = [&](const FanHelperCall&) { return reply; };
        EXPECT_EQ(rig.client->statusBlocking().error(), Failure::of(FailureKind::unreadableReply));
        EXPECT_EQ(rig.client->statusBlocking().error().description(), "The fan helper's answer could not be read.");
    }
}

TEST(FanHelperClientTest, ACallEndsAtItsDeadlineAndALateReplyIsIgnored) {
    const struct {
        const char* name;
        std::function<void(FanHelperClient&, std::optional<std::string>&)> start;
        std::chrono::milliseconds deadline;
    } cases[] = {
        {"status",
         [](FanHelperClient& c, auto& out) { c.status([&out](auto r) { out = r ? "ok" : r.error().description(); }); },
         5000ms},
        {"hand back",
         [](FanHelperClient& c, auto& out) {
             c.handBack([&out](auto r) { out = r ? "ok" : r.error().description(); });
         },
         15000ms},
        {"hello with its own deadline",
         [](FanHelperClient& c, auto& out) {
             c.hello(12, [&out](auto r) { out = r ? "ok" : r.error().description(); });
         },
         12000ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClientRig rig;
        rig.helper->hold = true;
        std::optional<std::string> outcome;
        c.start(*rig.client, outcome);
        rig.helper->waitForCalls(1);
        rig.loop.advance(c.deadline - 100ms);
        rig.loop.runUntilIdle();
        EXPECT_EQ(outcome, std::nullopt);
        rig.loop.advance(100ms);
        rig.settle();
        EXPECT_EQ(outcome, "The fan helper did not answer.");
        {
            std::lock_guard lock(rig.helper->mutex);
            rig.helper->held.front()(FanHelperReply::encode(boosting()));
        }
        rig.settle();
        EXPECT_EQ(outcome, "The fan helper did not answer.");
        // The helper answers again, on the same record.
        rig.helper->hold = false;
        EXPECT_TRUE(rig.client->statusBlocking());
        EXPECT_EQ(rig.interruptions + rig.invalidations + rig.refusals, 0);
    }
}

TEST(FanHelperClientTest, AHelperThatGoesAwayAfterAnsweringIsGreetedAgain) {
    platform::testing::CapturedLog log;
    ClientRig rig;
    ASSERT_TRUE(rig.client->statusBlocking());
    rig.helper->hold = true;
    std::optional<FanHelperClient::Result<FanHelperReply::Status>> outcome;
    rig.client->status([&](auto result) { outcome = std::move(result); });
    rig.helper->waitForCalls(2);
    rig.helper->stop();
    rig.client->queue().waitUntilIdle();
    // The service manager starts the helper again before the greeting goes out.
    rig.helper->hold = false;
    rig.helper->start();
    rig.settle();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, std::unexpected(Failure::of(FailureKind::interrupted)));
    EXPECT_EQ(outcome->error().description(), "The fan helper stopped while answering.");
    EXPECT_EQ(rig.interruptions, 1);
    EXPECT_EQ(rig.refusals, 0);
    EXPECT_TRUE(log.contains("fans", "The fan helper went away; saying hello to start it again"));
    ASSERT_EQ(rig.helper->callCount(), 3u);
    EXPECT_EQ(rig.helper->calls[2].selector, FanHelperSelector::hello);
    auto record = rig.client->connectionRecord();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->run, 1);
    EXPECT_FALSE(record->wasRefused(1));  // the greeting was answered

    // Going away again at once: the second greeting waits out the spacing.
    rig.helper->hold = true;
    std::optional<FanHelperClient::Result<FanHelperReply::Status>> second;
    rig.client->status([&](auto result) { second = std::move(result); });
    rig.helper->waitForCalls(4);
    rig.helper->stop();
    rig.client->queue().waitUntilIdle();
    rig.helper->hold = false;
    rig.helper->start();
    rig.settle();
    EXPECT_EQ(*second, std::unexpected(Failure::of(FailureKind::interrupted)));
    EXPECT_EQ(rig.interruptions, 2);
    EXPECT_EQ(rig.helper->callCount(), 4u);
    rig.loop.advance(1s);
    rig.settle();
    EXPECT_EQ(rig.helper->callCount(), 5u);
    EXPECT_EQ(rig.client->connectionRecord()->run, 2);
}

TEST(FanHelperClientTest, AHelperThatDropsTheConnectionBeforeAnyAnswerRefusesThisCopy) {
    const struct {
        const char* name;
        std::function<void(ClientRig&)> turnAway;
    } cases[] = {
        {"the helper's own check",
         [](ClientRig& rig) {
             rig.helper->stop();
             rig.helper->start([](const platform::PeerProcess&) -> std::expected<void, std::string> {
                 return std::unexpected("not ours");
             });
         }},
        {"dropped while answering the first call",
         [](ClientRig& rig) {
             rig.helper->hold = true;
             rig.dropper = std::jthread([&rig] {
                 rig.helper->waitForCalls(1);
                 rig.helper->stop();
             });
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::testing::CapturedLog log;
        ClientRig rig;
        c.turnAway(rig);
        const auto refused = rig.client->statusBlocking();
        if (rig.dropper.joinable()) rig.dropper.join();
        EXPECT_EQ(refused, std::unexpected(Failure::of(FailureKind::refused)));
        EXPECT_EQ(refused.error().description(),
                  "The fan helper on this computer refused this copy of Pellory: it serves only the Pellory program "
                  "installed with it, and this copy is another build or another install.");
        EXPECT_EQ(rig.client->connectionRecord(), std::nullopt);  // dropped
        rig.settle();
        EXPECT_EQ(rig.refusals, 1);
        EXPECT_EQ(rig.interruptions, 0);
        EXPECT_TRUE(log.contains("fans", "The fan helper turned this app away; not asking again on this connection"));

        // The next call opens a fresh connection with a fresh record.
        rig.helper->stop();
        rig.helper->hold = false;
        rig.helper->start();
        EXPECT_TRUE(rig.client->statusBlocking());
        FanConnectionRecord fresh;
        fresh.answered();
        EXPECT_EQ(rig.client->connectionRecord(), fresh);
    }
}

TEST(FanHelperClientTest, AForeignServerIsNotTrusted) {
    ClientRig rig(::geteuid() + 1);  // the helper must run as another user than this server does
    const auto result = rig.client->statusBlocking();
    EXPECT_EQ(result, std::unexpected(Failure::of(FailureKind::helperNotTrusted)));
    EXPECT_EQ(result.error().description(),
              "What answered at the fan helper's socket is not the helper installed with this copy of Pellory: "
              "Pellory talks only to a helper run by root whose file matches the one in its own install.");
    EXPECT_EQ(rig.client->connectionRecord(), std::nullopt);
    rig.settle();
    EXPECT_EQ(rig.refusals, 1);
    EXPECT_EQ(rig.helper->callCount(), 0u);
}

TEST(FanHelperClientTest, NoHelperListeningInvalidatesTheConnection) {
    ClientRig rig;
    rig.helper->stop();
    EXPECT_EQ(rig.client->statusBlocking(), std::unexpected(Failure::of(FailureKind::invalidated)));
    rig.settle();
    EXPECT_EQ(rig.invalidations, 1);
    // The next call reconnects.
    rig.helper->start();
    EXPECT_TRUE(rig.client->statusBlocking());
}

TEST(FanHelperClientTest, AnInvalidatedClientFailsEveryCallAtOnce) {
    ClientRig rig;
    rig.helper->hold = true;
    std::optional<FanHelperClient::Result<FanHelperReply::Status>> inFlight, later;
    rig.client->status([&](auto result) { inFlight = std::move(result); });
    rig.helper->waitForCalls(1);
    rig.client->invalidate();
    rig.settle();
    EXPECT_EQ(*inFlight, std::unexpected(Failure::of(FailureKind::invalidated)));
    rig.client->status([&](auto result) { later = std::move(result); });
    rig.loop.runUntilIdle();
    EXPECT_EQ(*later, std::unexpected(Failure::of(FailureKind::invalidated)));
    EXPECT_EQ(rig.client->helloBlocking().error().description(),
              "The fan helper is not available to this copy of Pellory.");
    EXPECT_EQ(rig.client->applyBlocking(FanRequest::max()).error(), Failure::of(FailureKind::invalidated));
    EXPECT_EQ(rig.helper->callCount(), 1u);
    EXPECT_EQ(rig.interruptions + rig.invalidations + rig.refusals, 0);
}

TEST(FanHelperClientTest, CallsGoOutOneAtATimeAndTheirAnswersLandInTheOrderAsked) {
    ClientRig rig;
    platform::testing::ManualWork work{{"fan helper calls"}};  // the helper's own server checks its peers meanwhile
    std::vector<std::string> landed;
    const auto land = [&](const char* name) {
        return [&landed, name](const auto& result) {
            landed.push_back(result ? std::string(name) : result.error().description());
        };
    };
    rig.client->status(land("status"));
    rig.client->apply({0.25, false}, land("apply"));
    rig.client->hello(FanHelperClient::quickDeadline, land("hello"));
    EXPECT_EQ(work.pendingQueues(), std::vector<std::string>(3, "fan helper calls"));
    EXPECT_EQ(rig.helper->callCount(), 0u) << "nothing goes out before the test lets it";

    // The first call goes out and lands alone; the others have not been sent yet.
    ASSERT_TRUE(work.runNext());
    rig.loop.runUntilIdle();
    EXPECT_EQ(landed, std::vector<std::string>{"status"});
    EXPECT_EQ(rig.helper->callCount(), 1u);
    work.runAll();
    rig.loop.runUntilIdle();
    EXPECT_EQ(landed, (std::vector<std::string>{"status", "apply", "hello"}));
    std::lock_guard lock(rig.helper->mutex);
    EXPECT_EQ(rig.helper->calls, (std::vector<FanHelperCall>{{FanHelperSelector::status},
                                                              FanHelperCall::apply({0.25, false}),
                                                              {FanHelperSelector::hello}}));
}

TEST(FanHelperClientTest, AClientThatGoesBeforeItsAnswersStillCompletesEachCallOnceAndSendsNothingMore) {
    enum class Deadline { notReached, beforeTheClientGoes, afterTheClientGoes };
    const struct {
        const char* name;
        bool boost;
        Deadline deadline;
        FailureKind expected;
    } cases[] = {
        {"a status read let go after the client went", false, Deadline::notReached, FailureKind::invalidated},
        {"a boost let go after the client went", true, Deadline::notReached, FailureKind::invalidated},
        {"a read whose deadline passed before the client went", false, Deadline::beforeTheClientGoes,
         FailureKind::timedOut},
        {"a boost whose deadline passes after the client went", true, Deadline::afterTheClientGoes,
         FailureKind::timedOut},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClientRig rig;
        platform::testing::ManualWork work{{"fan helper calls"}};  // the helper's own server checks its peers meanwhile
        std::vector<FanHelperClient::Failure> ends;
        const auto end = [&ends](const auto& result) {
            ASSERT_FALSE(result);
            ends.push_back(result.error());
        };
        if (c.boost)
            rig.client->apply(FanRequest::max(), end);
        else
            rig.client->status(end);
        const auto pastDeadline = platform::seconds(c.boost ? FanHelperClient::settleDeadline
                                                            : FanHelperClient::quickDeadline);
        if (c.deadline == Deadline::beforeTheClientGoes) rig.loop.advance(pastDeadline);
        rig.client.reset();
        rig.loop.runUntilIdle();
        if (c.deadline == Deadline::afterTheClientGoes) rig.loop.advance(pastDeadline);
        EXPECT_EQ(work.runAll(), 1u);
        rig.loop.runUntilIdle();
        rig.loop.advance(std::chrono::seconds(30));
        EXPECT_EQ(ends, std::vector{Failure::of(c.expected)});
        EXPECT_EQ(rig.helper->callCount(), 0u) << "a call of a client that went never reaches the helper";
        EXPECT_EQ(rig.interruptions + rig.invalidations + rig.refusals, 0);
    }
}

TEST(FanConnectionRecordTest, AnInterruptionAfterAnAnswerStartsTheNextRunAndOneBeforeItRefuses) {
    FanConnectionRecord record;
    EXPECT_TRUE(record.wasRefused(0));  // nothing answered yet
    record.answered();
    EXPECT_FALSE(record.wasRefused(0));
    EXPECT_FALSE(record.interrupted());
    EXPECT_EQ(record.run, 1);
    EXPECT_TRUE(record.wasRefused(1));
    EXPECT_FALSE(record.wasRefused(0));
    EXPECT_TRUE(record.interrupted());  // a second interruption before the next answer
    EXPECT_TRUE(record.isRefused);
    record.answered();
    EXPECT_TRUE(record.interrupted());  // refused for good
    EXPECT_EQ(record.run, 1);
}

TEST(FanHelperBundleTest, OnlyThisProgramWithAnExecutableHelperCarriesOne) {
    platform::testing::TemporaryHome home;
    const fs::path withHelper = home.path() / "app", without = home.path() / "bare",
                   notExecutable = home.path() / "plain", elf = home.path() / "elf";
    for (const auto& folder : {withHelper, without, notExecutable, elf}) fs::create_directories(folder);
    std::ofstream(withHelper / "PelloryFanHelper") << "#!/bin/sh\n";
    fs::permissions(withHelper / "PelloryFanHelper", fs::perms::owner_all);
    std::ofstream(notExecutable / "PelloryFanHelper") << "#!/bin/sh\n";
    fs::permissions(notExecutable / "PelloryFanHelper", fs::perms::owner_read);
    // A real executable, whose digest a build without a team pins.
    fs::copy_file("/usr/bin/true", elf / "PelloryFanHelper");

    platform::SimBundle ours;
    ours.bundleIdentifier = "com.veskor.pellory";
    ours.info["CFBundleVersion"] = "812";
    platform::SimBundle noBuild = ours;
    noBuild.info["CFBundleVersion"] = std::int64_t{812};
    platform::SimBundle other = ours;
    other.bundleIdentifier = "com.example.other";
    const std::optional<std::string> team = "ABCDE12345";
    const auto helper = withHelper / "PelloryFanHelper";

    const auto bundle = FanHelperBundle::thisApp(ours, helper, team);
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->helperURL, helper);
    EXPECT_EQ(bundle->appBuild, "812");
    EXPECT_EQ(bundle->requirement, FanHelperIdentity::helperRequirement(team));
    EXPECT_EQ(FanHelperBundle::thisApp(noBuild, helper, team)->appBuild, "");
    EXPECT_EQ(FanHelperBundle::thisApp(other, helper, team), std::nullopt);
    EXPECT_EQ(FanHelperBundle::thisApp(ours, without / "PelloryFanHelper", team), std::nullopt);
    EXPECT_EQ(FanHelperBundle::thisApp(ours, notExecutable / "PelloryFanHelper", team), std::nullopt);
    EXPECT_EQ(FanHelperClient::optionsFor(*bundle).socketPath, fs::path("/run/pellory/fanhelper.sock"));

    // Without a team: exactly the helper of this install, by digest; a file with no digest to pin
    // carries none.
    const auto pinned = FanHelperBundle::thisApp(ours, elf / "PelloryFanHelper", std::nullopt);
    ASSERT_TRUE(pinned);
    const auto digest = CodeIdentity::cdHash(elf / "PelloryFanHelper");
    ASSERT_TRUE(digest);
    EXPECT_EQ(pinned->requirement,
              CodeIdentity::digestRequirement(*digest, FanHelperIdentity::signingIdentifier, std::nullopt));
    EXPECT_EQ(FanHelperBundle::thisApp(ours, helper, std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace pellory
