// The filter's calls answered directly and over its socket in a temporary folder, with the test
// executable as the program it serves.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "NetKit/ExtensionFlowSource.h"
#include "PlatformKit/codeidentity/ExecutableFile.h"
#include "PlatformKit/codeidentity/PeerProcess.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/ipc/MessageClient.h"
#include "PlatformKit/testing/TemporaryHome.h"
#include "netfilter/FilterService.h"
#include "netshared/NetFilterCall.h"
#include "signing/CodeIdentity.h"

namespace pellory::net {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

Identity::Result app(std::int32_t pid) { return {pid, 1, "/usr/bin/app", "app", std::nullopt, std::nullopt, false}; }

SocketFlow flow(std::uint16_t port) {
    return {7, FlowEndpoint{"127.0.0.1", port}, FlowEndpoint{"127.0.0.1", 80}, std::nullopt, 6};
}

std::string call(NetFilterCall which, std::int64_t token = 0) { return encode(NetFilterRequest{which, token}); }

const FlowReader everyUsersFlows = FlowReader::everyone();

TEST(NetFilterRequest, EverySpellingOfACallIsTheSameCallAndAnythingElseIsRefused) {
    const std::pair<const char*, NetFilterCall> spellings[] = {
        {"hello", NetFilterCall::hello},
        {"helloWithReply:", NetFilterCall::hello},
        {"hello(reply:)", NetFilterCall::hello},
        {"flowsSinceToken", NetFilterCall::flowsSinceToken},
        {"flowsSinceToken:reply:", NetFilterCall::flowsSinceToken},
        {"flows(sinceToken:reply:)", NetFilterCall::flowsSinceToken},
        {"status", NetFilterCall::status},
        {"statusWithReply:", NetFilterCall::status},
        {"status(reply:)", NetFilterCall::status},
    };
    for (const auto& [name, which] : spellings) {
        const auto request = decodeRequest(std::string(R"({"token":12,"call":")") + name + "\"}");
        ASSERT_TRUE(request) << name;
        EXPECT_EQ(request->call, which) << name;
    }
    EXPECT_EQ(decodeRequest(call(NetFilterCall::flowsSinceToken, INT64_MAX)),
              (NetFilterRequest{NetFilterCall::flowsSinceToken, INT64_MAX}));
    for (const char* bad : {"", "[]", "{}", R"({"call":"flows"})", R"({"call":7})", R"({"call":"flowsSinceToken"})",
                            R"({"call":"flowsSinceToken","token":1.5})", R"({"call":"flowsSinceToken","token":"3"})",
                            R"({"call":"flowsSinceToken","token":9223372036854775808})"})
        EXPECT_EQ(decodeRequest(bad), std::nullopt) << bad;
}

class FilterServiceTest : public ::testing::Test {
protected:
    platform::ManualMainLoop loop;
    platform::testing::TemporaryHome home;
    std::vector<std::string> lines;
    std::mutex mutex;

    FilterService::Options options(std::optional<std::string> clientDigest = platform::sha256OfOwnExecutable()) {
        FilterService::Options o;
        o.folder = home.path() / "run";
        o.testingFolderOwner = platform::ownUserID();
        o.team = "TESTTEAM01";
        o.clientDigest = std::move(clientDigest);
        o.log = [this](const std::string& line) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
        };
        return o;
    }
    bool logged(std::string_view text) {
        std::lock_guard lock(mutex);
        return std::ranges::any_of(lines, [&](const auto& line) { return line.find(text) != std::string::npos; });
    }
    std::unique_ptr<platform::MessageClient> client(const FilterService& service) {
        return std::make_unique<platform::MessageClient>(platform::MessageClient::Options{
            service.socketPath(), [](const platform::PeerProcess&) -> std::expected<void, std::string> { return {}; },
            NetFilterIdentity::maximumReplySize});
    }
};

TEST_F(FilterServiceTest, WithoutARingFlowsEchoTheTokenAndTheStatusIsEmpty) {
    FilterService service(options());
    EXPECT_EQ(NetFilterReply::decode<NetFilterReply::Flows>(
                  service.reply(call(NetFilterCall::flowsSinceToken, 42), everyUsersFlows)),
              (NetFilterReply::Flows{{}, 42, false}));
    EXPECT_EQ(
        NetFilterReply::decode<NetFilterReply::Status>(service.reply(call(NetFilterCall::status), everyUsersFlows)),
        (NetFilterReply::Status{std::nullopt, 0, 0, false}));
    // Without version texts the hello says "0".
    EXPECT_EQ(NetFilterReply::decode<NetFilterReply::Hello>(service.reply(call(NetFilterCall::hello), everyUsersFlows)),
              (NetFilterReply::Hello{2, "0", "0", std::nullopt, std::nullopt, "everyUser"}));
    EXPECT_EQ(service.reply("{\"call\":\"bogus\"}", everyUsersFlows), "{}");
}

TEST_F(FilterServiceTest, FlowsAndStatusComeFromTheRing) {
    auto o = options();
    o.build = "12";
    o.shortVersion = "1.2";
    o.cdHash = "abc123";
    o.source = "hook";
    FilterService service(o);
    auto ring = std::make_shared<FlowRing>(app);
    service.setFlows(ring);
    ring->record(flow(1000));
    loop.clock().advance(4s);
    ring->record(flow(1001));
    loop.clock().advance(2s);
    const auto flows = NetFilterReply::decode<NetFilterReply::Flows>(
        service.reply(R"j({"call":"flows(sinceToken:reply:)","token":1})j", everyUsersFlows));
    ASSERT_TRUE(flows);
    ASSERT_EQ(flows->flows.size(), 1u);
    EXPECT_EQ(flows->flows[0].localPort, 1001);
    EXPECT_EQ(flows->token, 2);
    const auto status =
        NetFilterReply::decode<NetFilterReply::Status>(service.reply(call(NetFilterCall::status), everyUsersFlows));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->secondsSinceLastFlow, 2.0);
    EXPECT_EQ(status->flowsSeen, 2);
    EXPECT_EQ(NetFilterReply::decode<NetFilterReply::Hello>(service.reply(call(NetFilterCall::hello), everyUsersFlows)),
              (NetFilterReply::Hello{2, "12", "1.2", "abc123", "hook", "everyUser", ring->startedAt()}));
}

TEST_F(FilterServiceTest, AClientOfOneUserIsToldItsReachAndOnlyItsOwnCounts) {
    FilterService service(options());
    auto ring = std::make_shared<FlowRing>(app);
    service.setFlows(ring);
    auto owned = [](std::uint16_t port, std::uint32_t user) {
        auto made = flow(port);
        made.ownerUser = user;
        return made;
    };
    ring->record(owned(1000, 1000));
    for (std::uint16_t port = 2000; port < 2010; ++port) ring->record(owned(port, 1001));
    const auto reader = FlowReader::user(1000);

    const auto hello = NetFilterReply::decode<NetFilterReply::Hello>(service.reply(call(NetFilterCall::hello), reader));
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->reach, "ownUser");
    const auto flows =
        NetFilterReply::decode<NetFilterReply::Flows>(service.reply(call(NetFilterCall::flowsSinceToken, 0), reader));
    ASSERT_TRUE(flows);
    EXPECT_EQ(flows->token, 1);
    const auto status =
        NetFilterReply::decode<NetFilterReply::Status>(service.reply(call(NetFilterCall::status), reader));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->flowsSeen, 1);
}

TEST_F(FilterServiceTest, AReplyTooLargeForTheSocketCarriesTheOldestRecordsAndTheRestFollow) {
    FilterService service(options());
    // Long executable paths make a full ring larger than one record may be.
    auto ring = std::make_shared<FlowRing>([](std::int32_t pid) {
        return Identity::Result{pid, 1, "/opt/" + std::string(1500, 'p'), "app", std::nullopt, std::nullopt, false};
    });
    service.setFlows(ring);
    for (int i = 0; i < 4096; ++i) ring->record(flow(static_cast<std::uint16_t>(1000 + i)));
    std::int64_t token = 0;
    std::size_t received = 0;
    for (int call = 0; call < 8 && received < 4096; ++call) {
        const std::string bytes =
            service.reply(encode(NetFilterRequest{NetFilterCall::flowsSinceToken, token}), everyUsersFlows);
        ASSERT_LE(bytes.size(), NetFilterIdentity::maximumReplySize);
        const auto reply = NetFilterReply::decode<NetFilterReply::Flows>(bytes);
        ASSERT_TRUE(reply);
        ASSERT_FALSE(reply->flows.empty());
        EXPECT_EQ(reply->flows.front().token, token + 1);
        EXPECT_EQ(reply->token, reply->flows.back().token);
        // The records held back for the next reply are not lost.
        EXPECT_EQ(reply->missed, 0);
        received += reply->flows.size();
        token = reply->token;
    }
    EXPECT_EQ(received, 4096u);
    EXPECT_EQ(token, 4096);
}

// The room is what the socket server says the client's user has left for unsent reply bytes.
TEST_F(FilterServiceTest, AFlowsReplyKeepsToTheRoomItIsGivenWithOneRecordAtLeastAndTheRestFollows) {
    FilterService service(options());
    auto ring = std::make_shared<FlowRing>([](std::int32_t pid) {
        return Identity::Result{pid, 1, "/opt/" + std::string(1500, 'p'), "app", std::nullopt, std::nullopt, false};
    });
    service.setFlows(ring);
    for (int i = 0; i < 200; ++i) ring->record(flow(static_cast<std::uint16_t>(1000 + i)));
    const struct {
        std::size_t room;
        std::size_t recordsEach;  // none: as many as fit
    } cases[] = {{256 * 1024, 0}, {1, 1}};
    for (const auto& c : cases) {
        std::int64_t token = 0;
        std::size_t received = 0;
        for (int call = 0; call < 250 && received < 200; ++call) {
            const std::string bytes =
                service.reply(encode(NetFilterRequest{NetFilterCall::flowsSinceToken, token}), everyUsersFlows, c.room);
            const auto reply = NetFilterReply::decode<NetFilterReply::Flows>(bytes);
            ASSERT_TRUE(reply) << c.room;
            ASSERT_FALSE(reply->flows.empty()) << c.room;
            if (c.recordsEach == 0)
                ASSERT_LE(bytes.size(), c.room);
            else
                ASSERT_EQ(reply->flows.size(), c.recordsEach);
            EXPECT_EQ(reply->flows.front().token, token + 1) << c.room;
            EXPECT_EQ(reply->missed, 0) << c.room;
            received += reply->flows.size();
            token = reply->token;
        }
        EXPECT_EQ(received, 200u) << c.room;
        EXPECT_EQ(token, 200) << c.room;
    }
}

TEST_F(FilterServiceTest, RootTheReadersOfEveryonesFlowsTheInstallsOwnerAndThePersonAtTheDesktopHaveSeatsOfTheirOwn) {
    const auto file = home.path() / "group";
    std::ofstream(file, std::ios::trunc) << "adm:x:3999999990:\nsudo:x:3999999991:\n";
    auto o = options();
    o.groupFile = file;
    o.installOwner = 1000;
    // The person at the desktop, as logind records a graphical session on a seat.
    o.runFolder = home.path() / "run";
    platform::testing::writeFixtureFile(o.runFolder / "systemd/sessions/3",
                                        "UID=1005\nTYPE=wayland\nSEAT=seat0\nSTATE=active\nCLASS=user\n");
    const FilterService service(o);
    const struct {
        uid_t uid;
        std::vector<gid_t> groups;
        bool ownSeats;
    } cases[] = {
        {0, {}, true},                     // root
        {1000, {1000}, true},              // the install's owner
        {1001, {1001, 3999999990}, true},  // in adm
        {1002, {3999999991}, true},        // in sudo
        {1003, {1003, 27, 4}, false},      // other groups
        {1004, {}, false},
        {1005, {1005}, true},  // at the desktop
    };
    for (const auto& c : cases) EXPECT_EQ(service.hasOwnSeats(c.uid, c.groups), c.ownSeats) << c.uid;
    // A packaged install: dpkg owns the program file, so its owner is root, and the person at
    // the desktop still has seats of their own.
    o.installOwner = 0;
    EXPECT_TRUE(FilterService(o).hasOwnSeats(1005, std::vector<gid_t>{1005})) << "a packaged install";
    EXPECT_FALSE(FilterService(o).hasOwnSeats(1000, std::vector<gid_t>{1000})) << "a packaged install";
    o.installOwner.reset();
    EXPECT_FALSE(FilterService(o).hasOwnSeats(1000, std::vector<gid_t>{1000})) << "no install's owner known";
}

TEST_F(FilterServiceTest, ALossIsToldOnceWhenTheRecordsAroundItTakeSeveralReplies) {
    FilterService service(options());
    auto ring = std::make_shared<FlowRing>([](std::int32_t pid) {
        return Identity::Result{pid, 1, "/opt/" + std::string(1500, 'p'), "app", std::nullopt, std::nullopt, false};
    });
    service.setFlows(ring);
    for (int i = 0; i < 3500; ++i) ring->record(flow(static_cast<std::uint16_t>(1000 + i)));
    ring->lost(5);
    for (int i = 0; i < 596; ++i) ring->record(flow(static_cast<std::uint16_t>(5000 + i)));
    // A reader that has read the first record.
    std::int64_t token = 1;
    std::int64_t missed = 0;
    int replies = 0;
    for (; replies < 8 && token < 4101; ++replies) {
        const auto reply = NetFilterReply::decode<NetFilterReply::Flows>(
            service.reply(encode(NetFilterRequest{NetFilterCall::flowsSinceToken, token}), everyUsersFlows));
        ASSERT_TRUE(reply);
        missed += reply->missed;
        token = reply->token;
    }
    EXPECT_GT(replies, 1);
    EXPECT_EQ(token, 4101);
    EXPECT_EQ(missed, 5);
}

TEST_F(FilterServiceTest, AFilterWithoutATeamPinsItsClientByDigestAndWithoutEitherDoesNotListen) {
    auto pinned = options();
    pinned.team.reset();
    FilterService service(pinned);
    ASSERT_TRUE(service.start());
    EXPECT_TRUE(logged("no team identifier — clients are pinned by digest alone"));
    auto accepted = client(service);
    const auto reply = accepted->call(call(NetFilterCall::status), platform::seconds(15));
    EXPECT_TRUE(reply) << reply.error().description;

    auto nothing = options(std::nullopt);
    nothing.team.reset();
    FilterService silent(nothing);
    const auto started = silent.start();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().kind, FilterService::StartFailure::Kind::noTeam);
    EXPECT_TRUE(logged("no team identifier — not listening"));
    EXPECT_FALSE(silent.isListening());
}

TEST_F(FilterServiceTest, ServesTheProgramItPinsOverItsSocketAndStopsWhenAsked) {
    FilterService service(options());
    auto ring = std::make_shared<FlowRing>(app);
    service.setFlows(ring);
    ASSERT_TRUE(service.start());
    EXPECT_TRUE(logged("listening on " + service.socketPath().string()));
    ring->record(flow(2000));

    auto program = client(service);
    const auto reply = program->call(call(NetFilterCall::flowsSinceToken, 0), platform::seconds(15));
    ASSERT_TRUE(reply) << reply.error().description;
    const auto flows = NetFilterReply::decode<NetFilterReply::Flows>(*reply);
    ASSERT_TRUE(flows);
    ASSERT_EQ(flows->flows.size(), 1u);
    EXPECT_EQ(flows->flows[0].localPort, 2000);

    // A new start replaces the listener; a stop ends it.
    ASSERT_TRUE(service.start());
    EXPECT_TRUE(client(service)->call(call(NetFilterCall::hello), platform::seconds(15)));
    service.stop();
    EXPECT_FALSE(service.isListening());
    EXPECT_FALSE(client(service)->call(call(NetFilterCall::hello), platform::seconds(15)));
}

TEST_F(FilterServiceTest, AForeignClientIsRefusedBeforeItIsAnswered) {
    FilterService service(options(CodeIdentity::cdHash(PELLORY_NET_FILTER_TEST_HOST)));
    ASSERT_TRUE(service.start());
    const auto reply = client(service)->call(call(NetFilterCall::hello), platform::seconds(15));
    ASSERT_FALSE(reply);
    EXPECT_TRUE(reply.error().kind == platform::MessageFailure::Kind::closed ||
                reply.error().kind == platform::MessageFailure::Kind::refused)
        << reply.error().description;
}

// One process with a path and name that are not UTF-8 among others: the program gets every record,
// that one with its exact bytes.
TEST_F(FilterServiceTest, ANameThatIsNotUTF8HidesNoOtherFlowAndReachesTheProgramExactly) {
    FilterService service(options());
    const std::string poisonedPath = "/opt/caf\xe9/\xff\xfe-tool";
    const std::string poisonedName = "t\x80\x81ol";
    auto ring = std::make_shared<FlowRing>([&](std::int32_t pid) {
        if (pid != 13) return app(pid);
        return Identity::Result{pid, 1, poisonedPath, poisonedName, std::nullopt, std::nullopt, false};
    });
    service.setFlows(ring);
    for (std::int32_t pid : {11, 12, 13, 14, 15}) {
        auto opened = flow(static_cast<std::uint16_t>(3000 + pid));
        opened.ownerPID = pid;
        opened.ownerUser = platform::ownUserID();
        ring->record(opened);
    }

    ExtensionFlowSource::Link link;
    link.team = "TESTTEAM01";
    link.transport = [&service](const std::string& request) -> std::expected<std::string, platform::MessageFailure> {
        return service.reply(request, FlowReader::user(platform::ownUserID()));
    };
    ExtensionFlowSource source(1, link);
    std::vector<Flow> received;
    source.setOnFlows([&](std::vector<Flow> flows) { received = std::move(flows); });
    ASSERT_TRUE(source.start());
    source.waitUntilIdle();
    source.stop();
    ASSERT_EQ(received.size(), 5u);
    std::ranges::sort(received, {}, &Flow::pid);
    for (std::size_t i = 0; i < received.size(); ++i) {
        EXPECT_EQ(received[i].pid, 11 + static_cast<std::int32_t>(i));
        EXPECT_EQ(received[i].local.port, 3011 + i);
    }
    EXPECT_EQ(received[2].executablePath, poisonedPath);
    EXPECT_EQ(received[2].name, poisonedName);
    EXPECT_EQ(received[3].executablePath, "/usr/bin/app");
}

// Over the real socket the reader comes from the user and groups the kernel recorded for the client.
TEST_F(FilterServiceTest, OverItsSocketAClientGetsWhatItsUserAndGroupsMayRead) {
    const uid_t me = platform::ownUserID();
    const auto ownGroup = ::getgid();
    const bool isRoot = me == 0;
    struct Case {
        const char* groupFile;
        std::size_t flowsSeen;
    };
    const Case cases[] = {
        // adm and sudo are groups this test is not in: a plain user sees its own flow only.
        {"adm:x:3999999990:\nsudo:x:3999999991:\n", isRoot ? 2u : 1u},
        // sudo is this test's own primary group: it sees everyone's.
        {"adm:x:3999999990:\nsudo:x:{own}:\n", 2u},
    };
    for (const auto& c : cases) {
        std::string text = c.groupFile;
        if (const auto at = text.find("{own}"); at != std::string::npos) text.replace(at, 5, std::to_string(ownGroup));
        const auto file = home.path() / "group";
        std::ofstream(file, std::ios::trunc) << text;
        auto o = options();
        o.groupFile = file;
        FilterService service(o);
        auto ring = std::make_shared<FlowRing>(app);
        service.setFlows(ring);
        auto mine = flow(4000);
        mine.ownerUser = me;
        auto others = flow(4001);
        others.ownerUser = me + 1;
        ring->record(mine);
        ring->record(others);
        ASSERT_TRUE(service.start());
        const auto reply = client(service)->call(call(NetFilterCall::flowsSinceToken, 0), platform::seconds(15));
        ASSERT_TRUE(reply) << reply.error().description;
        const auto flows = NetFilterReply::decode<NetFilterReply::Flows>(*reply);
        ASSERT_TRUE(flows);
        EXPECT_EQ(flows->flows.size(), c.flowsSeen) << text;
        EXPECT_EQ(flows->flows.at(0).localPort, 4000) << text;
        EXPECT_EQ(flows->token, 2) << text;
    }
}

TEST(FilterClientCheck, TheDigestPinsTheProgramAndItsIdentityMustBeACurrentPellory) {
    const auto requirement = CodeIdentity::clientRequirement(std::string("TESTTEAM01"), "com.veskor.pellory",
                                                             std::string(NetFilterIdentity::minimumClientBuild));
    ASSERT_TRUE(requirement);
    const auto self = platform::ownExecutablePath();
    ASSERT_TRUE(self);
    const platform::PeerProcess tests{platform::ownUserID(), getpid(), *self};
    const platform::PeerProcess host{platform::ownUserID(), getpid(), PELLORY_NET_FILTER_TEST_HOST};

    EXPECT_TRUE(FilterService::clientCheck(platform::sha256OfOwnExecutable(), *requirement)(tests));
    // Another program is refused whatever it carries.
    EXPECT_FALSE(FilterService::clientCheck(platform::sha256OfOwnExecutable(), *requirement)(host));
    // The right digest on a program without Pellory's identity is refused too.
    const auto refused = FilterService::clientCheck(CodeIdentity::cdHash(host.executable), *requirement)(host);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("signing identity"), std::string::npos);
    // A build older than the oldest one served.
    const auto newer =
        CodeIdentity::clientRequirement(std::string("TESTTEAM01"), "com.veskor.pellory", std::string("2"));
    EXPECT_FALSE(FilterService::clientCheck(platform::sha256OfOwnExecutable(), *newer)(tests));
    // No digest to pin with refuses everyone.
    EXPECT_FALSE(FilterService::clientCheck(std::nullopt, *requirement)(tests));
}

}  // namespace
}  // namespace pellory::net
