#include "PlatformKitLinux/sway/SwayIpc.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "PlatformKit/testing/OffMainThread.h"
#include "PlatformKit/testing/SwaySession.h"

namespace pellory::platform::sway {
namespace {

using testing::offMainThread;
using testing::SwaySession;

// A frame's header claiming `length` bytes, without them.
std::string header(std::uint32_t length, std::uint32_t type) {
    std::string bytes = encodeFrame(type, "");
    std::memcpy(bytes.data() + 6, &length, sizeof length);
    return bytes;
}

TEST(SwayIpcFrames, TakesWholeFramesAndRefusesBrokenStreams) {
    struct Case {
        const char* name;
        std::string bytes;
        bool refused;
        std::optional<std::string> payload;  // of the frame taken
        std::size_t left;                    // bytes left in the buffer after
    };
    const std::string reply = encodeFrame(4, R"({"id":1})");
    const Case cases[] = {
        {"empty", "", false, std::nullopt, 0},
        {"magic only", "i3-ipc", false, std::nullopt, 6},
        {"header, payload not yet whole", reply.substr(0, reply.size() - 1), false, std::nullopt, reply.size() - 1},
        {"one whole frame", reply, false, R"({"id":1})", 0},
        {"a frame and the start of the next", reply + reply.substr(0, 9), false, R"({"id":1})", 9},
        {"an empty payload", encodeFrame(7, ""), false, "", 0},
        {"wrong magic", "i3-ipx" + reply.substr(6), true, std::nullopt, 0},
        {"wrong magic seen early", "HTTP", true, std::nullopt, 0},
        {"a length over the bound", header(maximumPayload + 1, 0), true, std::nullopt, 0},
        {"the bound itself waits for its bytes", header(maximumPayload, 0), false, std::nullopt, 14},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string buffer = c.bytes;
        auto taken = takeFrame(buffer);
        if (c.refused) {
            ASSERT_FALSE(taken);
            EXPECT_TRUE(taken.error().ends_with("."));
            continue;
        }
        ASSERT_TRUE(taken) << taken.error();
        ASSERT_EQ(taken->has_value(), c.payload.has_value());
        if (c.payload) {
            EXPECT_EQ((*taken)->payload, *c.payload);
        }
        EXPECT_EQ(buffer.size(), c.left);
    }
}

TEST(SwayIpcFrames, EventTypeKeepsItsHighBit) {
    std::string buffer = encodeFrame(0x80000003U, "{}");
    auto taken = takeFrame(buffer);
    ASSERT_TRUE(taken && *taken);
    EXPECT_EQ((*taken)->type, 0x80000003U);
}

TEST(SwayIpcCommands, FailureNamesTheCommandThatFailed) {
    struct Case {
        const char* commands;
        nlohmann::json reply;
        std::optional<std::string> sentence;
    };
    const nlohmann::json ok = {{"success", true}};
    const nlohmann::json bad = {{"success", false}, {"error", "Unknown/invalid command 'bogus'"}};
    const Case cases[] = {
        {"focus", nlohmann::json::array({ok}), std::nullopt},
        {"focus, bogus", nlohmann::json::array({ok, bad}),
         "The compositor refused the command “bogus”: Unknown/invalid command 'bogus'."},
        {R"([title="a, b; c"] focus; bogus)", nlohmann::json::array({ok, bad}),
         "The compositor refused the command “bogus”: Unknown/invalid command 'bogus'."},
        {R"(exec "x, y"; bogus)", nlohmann::json::array({ok, bad}),
         "The compositor refused the command “bogus”: Unknown/invalid command 'bogus'."},
        {"bogus", nlohmann::json::array({{{"success", false}}}),
         "The compositor refused the command “bogus”: no reason given."},
        {"bogus", nlohmann::json::array({{{"success", "yes"}, {"error", 3}}}),
         "The compositor refused the command “bogus”: no reason given."},
        {"focus", nlohmann::json::object(), "The compositor's reply to “focus” is not a list of outcomes."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.commands);
        EXPECT_EQ(commandFailure(c.commands, c.reply), c.sentence);
    }
}

TEST(SwayIpcConnection, MissingSocketIsASentence) {
    auto ipc = SwayIpc::connect("/nonexistent/sway-ipc.sock");
    ASSERT_FALSE(ipc);
    EXPECT_NE(ipc.error().find("/nonexistent/sway-ipc.sock"), std::string::npos);
    EXPECT_TRUE(ipc.error().ends_with("."));
}

class SwayIpcSession : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        session_ = SwaySession::start(&why);
        if (!session_) GTEST_SKIP() << why;
        auto ipc = SwayIpc::connect(session_->ipcSocket());
        ASSERT_TRUE(ipc) << ipc.error();
        ipc_ = *ipc;
    }

    std::unique_ptr<SwaySession> session_;
    std::shared_ptr<SwayIpc> ipc_;
};

// What a subscription's thread saw, waited for under a generous bound.
struct Seen {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<EventKind, nlohmann::json>> events;
    int lost = 0;

    bool waitFor(const std::function<bool()>& done) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), done);
    }
};

TEST_F(SwayIpcSession, RequestsAreAnsweredAndRefusedCommandsSaySo) {
    auto version = offMainThread([&] { return ipc_->request(Message::getVersion); });
    ASSERT_TRUE(version) << version.error();
    EXPECT_TRUE(version->contains("major"));
    auto tree = offMainThread([&] { return ipc_->request(Message::getTree); });
    ASSERT_TRUE(tree) << tree.error();
    EXPECT_EQ(tree->value("type", ""), "root");

    EXPECT_TRUE(offMainThread([&] { return ipc_->command("workspace 2"); }));
    auto refused = offMainThread([&] { return ipc_->command("workspace 3, frobnicate now"); });
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("“frobnicate now”"), std::string::npos) << refused.error();
    EXPECT_NE(refused.error().find("Unknown/invalid command"), std::string::npos) << refused.error();
}

TEST_F(SwayIpcSession, SubscriptionDeliversEventsInOrderAndSaysWhenTheCompositorGoes) {
    Seen seen;
    auto subscription = ipc_->subscribe(
        {EventKind::workspace},
        [&](EventKind kind, const nlohmann::json& event) {
            const std::scoped_lock lock(seen.mutex);
            seen.events.emplace_back(kind, event);
            seen.changed.notify_all();
        },
        [&] {
            const std::scoped_lock lock(seen.mutex);
            ++seen.lost;
            seen.changed.notify_all();
        });
    const std::vector<std::string> names{"2", "3", "1", "4"};
    for (const auto& name : names) ASSERT_TRUE(offMainThread([&] { return ipc_->command("workspace " + name); }));
    std::vector<std::string> focused;
    ASSERT_TRUE(seen.waitFor([&] {
        focused.clear();
        for (const auto& [kind, event] : seen.events)
            if (kind == EventKind::workspace && event.value("change", "") == "focus")
                focused.push_back(event["current"].value("name", ""));
        return focused.size() >= names.size();
    }));
    EXPECT_EQ(focused, names);

    session_.reset();
    EXPECT_TRUE(seen.waitFor([&] { return seen.lost > 0; }));
    subscription.reset();
    EXPECT_EQ(seen.lost, 1);
    EXPECT_FALSE(offMainThread([&] { return ipc_->request(Message::getVersion); }));
}

// An owner locked from a weak reference inside the handler may be the subscription's last: the
// reader then leaves its loop on its own instead of waiting for itself.
TEST_F(SwayIpcSession, ASubscriptionLetGoInItsOwnHandlerEndsQuietly) {
    Seen seen;
    bool released = false;
    auto owner = std::make_shared<std::unique_ptr<Subscription>>();
    std::weak_ptr<std::unique_ptr<Subscription>> weak = owner;
    *owner = ipc_->subscribe(
        {EventKind::workspace},
        [&seen, &released, weak](EventKind kind, const nlohmann::json& event) {
            auto held = weak.lock();
            std::unique_lock lock(seen.mutex);
            seen.events.emplace_back(kind, event);
            seen.changed.notify_all();
            // Held here while the test lets go; the last owner then goes on this thread.
            seen.changed.wait(lock, [&] { return released; });
        },
        [&seen] {
            const std::scoped_lock lock(seen.mutex);
            ++seen.lost;
        });
    ASSERT_TRUE(offMainThread([&] { return ipc_->command("workspace 2"); }));
    ASSERT_TRUE(seen.waitFor([&] { return !seen.events.empty(); }));
    owner.reset();
    {
        const std::scoped_lock lock(seen.mutex);
        released = true;
        seen.changed.notify_all();
    }
    // Work the compositor answers goes on; nothing is delivered or reported lost any more.
    ASSERT_TRUE(offMainThread([&] { return ipc_->command("workspace 3"); }));
    EXPECT_TRUE(offMainThread([&] { return ipc_->request(Message::getVersion); }));
    const std::scoped_lock lock(seen.mutex);
    EXPECT_EQ(seen.lost, 0);
}

// A request sent on a subscription's connection waits for nothing: its answer comes on the
// subscription's thread, in the order sent and behind the events sway sent before it, and one
// still unanswered when the compositor goes is told so there.
TEST_F(SwayIpcSession, RequestsSentOnASubscriptionAreAnsweredOnItsThreadInOrder) {
    Seen seen;
    std::thread::id reader;
    std::vector<std::pair<std::string, std::string>> answers;  // the outcome, and the workspace focused by then
    auto subscription = ipc_->subscribe(
        {EventKind::workspace},
        [&](EventKind kind, const nlohmann::json& event) {
            const std::scoped_lock lock(seen.mutex);
            reader = std::this_thread::get_id();
            seen.events.emplace_back(kind, event);
        },
        nullptr);
    const auto answer = [&](std::string commands) {
        return [&, commands](std::expected<nlohmann::json, std::string> reply) {
            const std::scoped_lock lock(seen.mutex);
            EXPECT_EQ(std::this_thread::get_id(), reader) << commands;
            std::string focused;
            for (const auto& [kind, event] : seen.events)
                if (event.value("change", "") == "focus") focused = event["current"].value("name", "");
            answers.emplace_back(reply ? commandFailure(commands, *reply).value_or("done") : reply.error(), focused);
            seen.changed.notify_all();
        };
    };
    for (const std::string commands : {"workspace 2", "frobnicate", "workspace 3"})
        ASSERT_TRUE(subscription->send(Message::runCommand, commands, answer(commands)));
    ASSERT_TRUE(seen.waitFor([&] { return answers.size() == 3; }));
    EXPECT_EQ(answers[0], (std::pair<std::string, std::string>{"done", "2"}));
    EXPECT_NE(answers[1].first.find("“frobnicate”"), std::string::npos) << answers[1].first;
    EXPECT_EQ(answers[2], (std::pair<std::string, std::string>{"done", "3"}));

    // Stopped, sway answers nothing; gone, it never will.
    ASSERT_EQ(::kill(session_->compositorPid(), SIGSTOP), 0);
    ASSERT_TRUE(subscription->send(Message::runCommand, "workspace 4", answer("workspace 4")));
    ASSERT_EQ(::kill(session_->compositorPid(), SIGKILL), 0);
    ASSERT_TRUE(seen.waitFor([&] { return answers.size() == 4; }));
    EXPECT_EQ(answers[3].first, "The compositor closed its IPC connection.");
}

TEST_F(SwayIpcSession, EndingASubscriptionNeverReportsItLost) {
    int lost = 0;
    auto subscription = ipc_->subscribe({EventKind::window}, nullptr, [&] { ++lost; });
    subscription.reset();
    EXPECT_EQ(lost, 0);
}

}  // namespace
}  // namespace pellory::platform::sway
