#include "fanhelper/FanHelperService.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "PlatformKit/codeidentity/PeerProcess.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/fans/SimSMC.h"
#include "PlatformKit/ipc/MessageClient.h"
#include "PlatformKit/ipc/RecordFraming.h"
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

    std::unique_ptr<FanHelperService> start(std::optional<uid_t> installOwner = std::nullopt) {
        FanHelperService::Options options;
        options.installOwner = installOwner;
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
    std::optional<uid_t> installOwner;
    // Fans that follow what they are set to, each tick, as the test host's do.
    bool spinning = false;
    // The users new connections count as, in the order they connect: tests run as one user.
    std::vector<uid_t> users;
    std::shared_ptr<std::atomic<std::size_t>> nextUser = std::make_shared<std::atomic<std::size_t>>(0);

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
        options.installOwner = installOwner;
        if (spinning) {
            sim->setSpinRate(2500);
            options.afterTick = [sim = sim](double seconds) { sim->step(seconds); };
        }
        if (!users.empty())
            options.testingUserOf = [script = users, next = nextUser](uid_t kernel) {
                const std::size_t at = (*next)++;
                return at < script.size() ? script[at] : kernel;
            };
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
    EXPECT_EQ(loop.clock().pendingCount(), 2u) << "the tick and the client's idle deadline";
}

TEST_F(BoostFixture, AConnectionBeyondTheCapIsClosedAtOnceAndLogged) {
    // One user other than root, who has seats of its own.
    users = {1001, 1001, 1001};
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

TEST_F(BoostFixture, TwoUsersAtTheirCapLeaveTheInstallingUserAndRootServedAndAFreshUserTakesTheNewestSeat) {
    installOwner = 1000;
    users = {1001, 1001, 1001, 1001, 1002, 1002, 1002, 1002, 1000, 0, 1003};
    startBoosting();
    std::vector<std::unique_ptr<platform::MessageClient>> held;
    for (int i = 0; i < 8; ++i) {
        held.push_back(client());
        ASSERT_TRUE(call(*held.back(), {FanHelperSelector::status})) << i;
    }
    auto installing = client();
    EXPECT_TRUE(call(*installing, {FanHelperSelector::status})) << "the installing user";
    auto root = client();
    EXPECT_TRUE(call(*root, {FanHelperSelector::status})) << "root";
    auto fresh = client();
    EXPECT_TRUE(call(*fresh, {FanHelperSelector::status})) << "a fresh user";
    const std::string madeWay =
        "A client of user 1002 was dropped to make room for one of user 1003: 8 clients are connected already and "
        "user 1002 held the most of them.";
    runUntil([&] { return std::ranges::find(lines, madeWay) != lines.end(); });
    EXPECT_NE(std::ranges::find(lines, madeWay), lines.end());
    EXPECT_TRUE(call(*held.front(), {FanHelperSelector::status})) << "the oldest seats stay";
}

TEST_F(BoostFixture, AClientThatAsksNothingForAMinuteIsDroppedAndOneHoldingABoostKeepsIt) {
    spinning = true;
    startBoosting();
    auto holder = client();
    ASSERT_TRUE(call(*holder, FanHelperCall::apply(FanRequest::max())));
    ASSERT_EQ(modes(), (std::vector<std::uint8_t>{1, 1}));
    // A client that connects and never asks.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, service->socketPath().c_str(), service->socketPath().string().size());
    const int silent = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(silent, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    char byte = 0;
    ASSERT_EQ(::recv(silent, &byte, 1, 0), 1) << "greeted";

    loop.advance(std::chrono::seconds(59));
    pollfd ready{silent, POLLIN, 0};
    EXPECT_EQ(::poll(&ready, 1, 0), 0) << "not yet idle for a minute";
    loop.advance(std::chrono::seconds(2));
    // The limit only keeps a broken test from hanging.
    ASSERT_EQ(::poll(&ready, 1, 10'000), 1);
    EXPECT_EQ(::recv(silent, &byte, 1, 0), 0) << "dropped";
    ::close(silent);
    loop.runUntilIdle();
    EXPECT_EQ(modes(), (std::vector<std::uint8_t>{1, 1})) << "the boost's client stays";
    const auto status = FanHelperReply::decode<FanHelperReply::Status>(*call(*holder, {FanHelperSelector::status}));
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->controlling);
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

TEST_F(BoostFixture, TheOnlyTimersAreTheIdleDeadlinesAndTheTickWhileFansAreHeld) {
    startBoosting();
    EXPECT_EQ(loop.clock().pendingCount(), 1u) << "the idle deadline";
    auto owner = client();
    ASSERT_TRUE(call(*owner, {FanHelperSelector::status}));
    EXPECT_EQ(loop.clock().pendingCount(), 1u) << "a client is connected and nothing is held: its idle deadline";
    ASSERT_TRUE(call(*owner, FanHelperCall::apply(FanRequest::max())));
    EXPECT_EQ(loop.clock().pendingCount(), 2u) << "the tick and the client's idle deadline";
    ASSERT_TRUE(call(*owner, {FanHelperSelector::handBack}));
    EXPECT_EQ(loop.clock().pendingCount(), 1u);
    owner.reset();
    runUntil([&] { return loop.clock().pendingCount() == 1; });
    EXPECT_EQ(loop.clock().pendingCount(), 1u) << "the idle deadline again";
}

// Asks for an exit from a process of its own, run by nobody when the test is root (the kernel
// records the user at connect), and gives back the reply's body. Only system calls after the fork.
std::optional<std::string> callAsAnotherProcess(ServiceFixture& fixture, const fs::path& socket,
                                                const std::string& framed) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socket.c_str(), socket.string().size());
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0) {
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                                 ::setresuid(65534, 65534, 65534) != 0))
            ::_exit(2);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        char buffer[4096];
        if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ::_exit(3);
        if (::recv(fd, buffer, 1, 0) != 1) ::_exit(4);  // the greeting
        if (::send(fd, framed.data(), framed.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(framed.size())) ::_exit(5);
        // One reply: its header says how long it is.
        unsigned char header[platform::recordHeaderSize];
        if (::recv(fd, header, sizeof header, MSG_WAITALL) != static_cast<ssize_t>(sizeof header)) ::_exit(6);
        const std::size_t length = std::size_t{header[0]} << 24 | std::size_t{header[1]} << 16 |
                                   std::size_t{header[2]} << 8 | std::size_t{header[3]};
        if (length > sizeof buffer || ::recv(fd, buffer, length, MSG_WAITALL) != static_cast<ssize_t>(length) ||
            ::write(out[1], header, sizeof header) != static_cast<ssize_t>(sizeof header) ||
            ::write(out[1], buffer, length) != static_cast<ssize_t>(length))
            ::_exit(7);
        ::_exit(0);
    }
    ::close(out[1]);
    std::string reply;
    bool done = false;
    auto reader = std::async(std::launch::async, [&] {
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) reply.append(buffer, static_cast<std::size_t>(n));
    });
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done && std::chrono::steady_clock::now() < limit) {
        fixture.loop.runUntilIdle();
        done = reader.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }
    reader.wait();
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || reply.size() < platform::recordHeaderSize)
        return std::nullopt;
    platform::RecordReader records;
    if (!records.feed(reply)) return std::nullopt;
    return records.next();
}

TEST_F(ServiceFixture, OnlyRootOrTheInstallsOwnerMayEndTheHelper) {
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const uid_t caller = ::geteuid() == 0 ? 65534 : ::geteuid();
    const struct {
        uid_t installOwner;
        bool ends;
    } cases[] = {{caller + 1, false}, {caller, true}};
    for (const auto& c : cases) {
        exits = 0;
        const auto service = start(c.installOwner);
        ASSERT_TRUE(service);

        const auto reply = callAsAnotherProcess(
            *this, service->socketPath(),
            platform::frameRecord(FanHelperReply::encode(FanHelperCall{FanHelperSelector::exitForUpdate})).value());
        ASSERT_TRUE(reply) << c.installOwner;
        const auto status = FanHelperReply::decode<FanHelperReply::Status>(*reply);
        ASSERT_TRUE(status) << *reply;
        EXPECT_EQ(status->reason == FanReason::invalidRequest, !c.ends) << *reply;
        loop.advance(platform::seconds(1));
        EXPECT_EQ(exits, c.ends ? 1 : 0) << c.installOwner;
    }
}

}  // namespace
}  // namespace pellory
