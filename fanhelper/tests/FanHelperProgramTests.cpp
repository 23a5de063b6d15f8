// The helper as a program: started as a child over simulated fans, driven through its socket, and
// read through the lines it prints.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "PlatformKit/codeidentity/ExecutableFile.h"
#include "PlatformKit/ipc/MessageClient.h"
#include "PlatformKit/testing/RunningProcess.h"
#include "fanshared/FanHelperReply.h"

namespace pellory {
namespace {

namespace fs = std::filesystem;

// The helper over simulated fans, its socket in `folder`, serving `client`.
class HelperProcess {
public:
    HelperProcess(const fs::path& folder, const fs::path& client)
        : process_(PELLORY_FAN_HELPER_TEST_HOST, {folder.string(), client.string()}, {}) {}
    // Through systemd's stand-in for a socket unit, which listens at `socket` and starts the
    // helper on the first connection, handing it the listening socket.
    HelperProcess(const fs::path& activator, const fs::path& socket, const fs::path& folder, const fs::path& client)
        : process_(activator,
                   {"--listen=" + socket.string(), PELLORY_FAN_HELPER_TEST_HOST, folder.string(), client.string()},
                   {}) {}
    bool waitForError(const std::string& text) { return process_.waitForError(text, std::chrono::seconds(30)); }
    // Waits for the helper's lines in order; false at the end of its output or after a long limit.
    bool waitFor(const std::string& text) { return process_.waitForNextOutput(text, std::chrono::seconds(30)); }
    void signal(int number) { process_.signal(number); }
    int exitStatus() {
        const auto exit = process_.waitForExit();
        return exit ? exit->status : -1;
    }

private:
    platform::testing::RunningProcess process_;
};

struct HelperProgram : ::testing::Test {
    fs::path folder;

    void SetUp() override {
        char pattern[] = "/tmp/fanhelper-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        fs::permissions(folder, fs::perms::owner_all);
    }
    void TearDown() override { fs::remove_all(folder); }

    std::unique_ptr<platform::MessageClient> client() const {
        return std::make_unique<platform::MessageClient>(platform::MessageClient::Options{
            folder / "fanhelper.sock",
            [](const platform::PeerProcess&) -> std::expected<void, std::string> { return {}; }});
    }
    template <class Reply>
    static Reply call(platform::MessageClient& client, const FanHelperCall& call) {
        const auto bytes = client.call(FanHelperReply::encode(call), platform::seconds(15));
        EXPECT_TRUE(bytes) << (bytes ? "" : bytes.error().description);
        if (!bytes) return {};
        auto reply = FanHelperReply::decode<Reply>(*bytes);
        EXPECT_TRUE(reply);
        return reply.value_or(Reply{});
    }
    static fs::path self() { return platform::ownExecutablePath().value_or(fs::path{}); }
};

TEST_F(HelperProgram, MaxSpinsTheFansUpAndAClientThatDropsGetsThemHandedBack) {
    HelperProcess helper(folder, self());
    ASSERT_TRUE(helper.waitFor("listens at"));
    auto owner = client();
    const auto applied = call<FanHelperReply::ApplyResult>(*owner, FanHelperCall::apply(FanRequest::max()));
    ASSERT_TRUE(applied.accepted);
    ASSERT_EQ(applied.status.fans.size(), 2u);
    for (const auto& fan : applied.status.fans) {
        EXPECT_EQ(fan.mode, 1);
        EXPECT_EQ(fan.target, fan.maximum);
    }
    ASSERT_TRUE(helper.waitFor("The simulated fans run at 6000 6000 rpm."));

    owner.reset();
    ASSERT_TRUE(helper.waitFor("handed the fans back"));
    auto observer = client();
    const auto status = call<FanHelperReply::Status>(*observer, {FanHelperSelector::status});
    EXPECT_FALSE(status.controlling);
    for (const auto& fan : status.fans) EXPECT_EQ(fan.mode, 0);
    ASSERT_TRUE(status.lastRelease);
    EXPECT_EQ(status.lastRelease->fans, (std::vector<std::int64_t>{0, 1}));

    helper.signal(SIGTERM);
    EXPECT_EQ(helper.exitStatus(), 0);
}

// Started by systemd on demand, the helper serves on the socket it is handed and leaves it in
// place for the next start; started by hand, it makes its own and removes it on the way out.
TEST_F(HelperProgram, StartedOnDemandTheHelperServesOnTheHandedSocketAndLeavesItForTheNextStart) {
    const fs::path activator = "/usr/bin/systemd-socket-activate";
    if (!fs::exists(activator)) GTEST_SKIP() << "systemd-socket-activate is not installed.";
    const auto socket = folder / "fanhelper.sock";
    HelperProcess helper(activator, socket, folder, self());
    ASSERT_TRUE(helper.waitForError("Listening on"));
    auto observer = client();
    const auto status = call<FanHelperReply::Status>(*observer, {FanHelperSelector::status});
    EXPECT_EQ(status.clients, 1);
    EXPECT_TRUE(helper.waitFor("The fan helper listens at " + socket.string() + ", on the socket systemd handed it."));
    observer.reset();
    helper.signal(SIGTERM);
    EXPECT_EQ(helper.exitStatus(), 0);
    EXPECT_TRUE(fs::is_socket(socket));

    fs::remove(socket);
    HelperProcess byHand(folder, self());
    ASSERT_TRUE(byHand.waitFor("The fan helper listens at " + socket.string() + ".\n"));
    auto caller = client();
    EXPECT_EQ(call<FanHelperReply::Status>(*caller, {FanHelperSelector::status}).clients, 1);
    caller.reset();
    byHand.signal(SIGTERM);
    EXPECT_EQ(byHand.exitStatus(), 0);
    EXPECT_FALSE(fs::exists(socket));
}

TEST_F(HelperProgram, QuitSignalsMidBoostHandTheFansBackBeforeExiting) {
    for (const int number : {SIGTERM, SIGINT}) {
        HelperProcess helper(folder, self());
        ASSERT_TRUE(helper.waitFor("listens at"));
        auto owner = client();
        ASSERT_TRUE(call<FanHelperReply::ApplyResult>(*owner, FanHelperCall::apply(FanRequest::max())).accepted);
        helper.signal(number);
        EXPECT_TRUE(helper.waitFor("was asked to quit")) << number;
        EXPECT_TRUE(helper.waitFor("handed the fans back")) << number;
        EXPECT_TRUE(helper.waitFor("exits")) << number;
        EXPECT_EQ(helper.exitStatus(), 0) << number;
    }
}

TEST_F(HelperProgram, AskedToMakeWayTheHelperStaysWhileItHoldsTheFansAndLeavesOnceIdle) {
    HelperProcess helper(folder, self());
    ASSERT_TRUE(helper.waitFor("listens at"));
    auto owner = client();
    ASSERT_TRUE(call<FanHelperReply::ApplyResult>(*owner, FanHelperCall::apply(FanRequest::max())).accepted);
    EXPECT_TRUE(call<FanHelperReply::Status>(*owner, {FanHelperSelector::exitForUpdate}).controlling);

    EXPECT_FALSE(call<FanHelperReply::Status>(*owner, {FanHelperSelector::handBack}).controlling);
    EXPECT_FALSE(call<FanHelperReply::Status>(*owner, {FanHelperSelector::exitForUpdate}).controlling);
    EXPECT_TRUE(helper.waitFor("make way for an update"));
    EXPECT_TRUE(helper.waitFor("The fan helper exits."));
    EXPECT_EQ(helper.exitStatus(), 0);
}

TEST_F(HelperProgram, AClientRunningAnotherExecutableIsRefused) {
    HelperProcess helper(folder, PELLORY_FAN_HELPER_TEST_HOST);
    ASSERT_TRUE(helper.waitFor("listens at"));
    auto stranger = client();
    const auto reply =
        stranger->call(FanHelperReply::encode(FanHelperCall::apply(FanRequest::max())), platform::seconds(15));
    EXPECT_FALSE(reply);
    EXPECT_TRUE(helper.waitFor("the Pellory program"));
    helper.signal(SIGTERM);
    EXPECT_EQ(helper.exitStatus(), 0);
}

TEST_F(HelperProgram, AHelperKilledMidBoostHasItsFansHandedBackByTheNextStart) {
    {
        HelperProcess helper(folder, self());
        ASSERT_TRUE(helper.waitFor("listens at"));
        auto owner = client();
        ASSERT_TRUE(call<FanHelperReply::ApplyResult>(*owner, FanHelperCall::apply(FanRequest::max())).accepted);
        helper.signal(SIGKILL);
        EXPECT_EQ(helper.exitStatus(), 128 + SIGKILL);
    }
    HelperProcess helper(folder, self());
    ASSERT_TRUE(helper.waitFor("left a boost"));
    ASSERT_TRUE(helper.waitFor("listens at"));
    auto observer = client();
    const auto status = call<FanHelperReply::Status>(*observer, {FanHelperSelector::status});
    EXPECT_TRUE(status.recoveredOrphan);
    EXPECT_FALSE(status.controlling);
    ASSERT_EQ(status.fans.size(), 2u);
    for (const auto& fan : status.fans) EXPECT_EQ(fan.mode, 0);
    EXPECT_EQ(status.setByPellory, std::vector<std::int64_t>{});
    ASSERT_TRUE(status.lastRelease);
    EXPECT_EQ(status.lastRelease->fans, (std::vector<std::int64_t>{0, 1}));
    // Read as they went back, so they were still on manual when this run found them.
    ASSERT_EQ(status.lastRelease->readings.size(), 2u);
    for (const auto& reading : status.lastRelease->readings) EXPECT_EQ(reading.mode, 0);
    helper.signal(SIGTERM);
    EXPECT_EQ(helper.exitStatus(), 0);
}

TEST_F(HelperProgram, AHelperStuckWhileHoldingTheFansIsEndedByItsWatchdogWithTheFansHandedBack) {
    {
        HelperProcess helper(folder, self());
        ASSERT_TRUE(helper.waitFor("listens at"));
        auto owner = client();
        ASSERT_TRUE(call<FanHelperReply::ApplyResult>(*owner, FanHelperCall::apply(FanRequest::max())).accepted);
        ASSERT_TRUE(helper.waitFor("simulated fans run at"));
        std::ofstream(folder / "stall") << "stall";
        ASSERT_TRUE(helper.waitFor("made no progress"));
        ASSERT_TRUE(helper.waitFor("The fan helper handed the fans back."));
        EXPECT_EQ(helper.exitStatus(), 70);
        // Handed back by the watchdog itself, before any next start.
        std::ifstream kept(folder / "sim-fans.json");
        const std::string fans((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
        EXPECT_NE(fans.find("\"mode\":0"), std::string::npos) << fans;
        EXPECT_EQ(fans.find("\"mode\":1"), std::string::npos) << fans;
    }
    fs::remove(folder / "stall");
    HelperProcess helper(folder, self());
    ASSERT_TRUE(helper.waitFor("listens at"));
    auto observer = client();
    const auto status = call<FanHelperReply::Status>(*observer, {FanHelperSelector::status});
    EXPECT_FALSE(status.controlling);
    EXPECT_EQ(status.setByPellory, std::vector<std::int64_t>{});
    helper.signal(SIGTERM);
    EXPECT_EQ(helper.exitStatus(), 0);
}

}  // namespace
}  // namespace pellory
