// The filter's client over a scripted filter: what it asks, how it merges, when it forgets, and
// how it takes a dropped connection.
#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <set>

#include "CoreKit/logs/DiagnosticLog.h"
#include "NetKit/ExtensionFlowSource.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/testing/CapturingLogSink.h"
#include "PlatformKit/testing/TemporaryHome.h"

namespace pellory::net {
namespace {

using namespace std::chrono_literals;
using platform::MessageFailure;
using Reply = std::expected<std::string, MessageFailure>;

NetFilterReply::Flow record(std::int64_t token, double at, std::int64_t localPort = 50000, std::string name = "curl") {
    NetFilterReply::Flow flow;
    flow.pid = 42;
    flow.processStartedAt = 1000;
    flow.executablePath = "/usr/bin/" + name;
    flow.processName = name;
    flow.localAddress = "10.0.0.2";
    flow.localPort = localPort;
    flow.remoteAddress = "192.0.2.7";
    flow.remotePort = 443;
    flow.firstSeen = at;
    flow.lastSeen = at;
    flow.token = token;
    return flow;
}

// A filter that answers each flows call with the next scripted reply (an empty list echoing the
// token once the script runs out) and records every request.
struct ScriptedFilter {
    std::mutex mutex;
    std::vector<NetFilterRequest> requests;
    std::deque<Reply> flowReplies;
    Reply hello = NetFilterReply::encode(NetFilterReply::Hello{1, "7", "1.0", std::nullopt});

    ExtensionFlowSource::Transport transport() {
        return [this](const std::string& bytes) -> Reply {
            std::lock_guard lock(mutex);
            const auto request = decodeRequest(bytes);
            if (!request) return std::string("{}");
            requests.push_back(*request);
            // A failing connection fails whatever is asked.
            if (!flowReplies.empty() && !flowReplies.front()) {
                auto failed = std::move(flowReplies.front());
                flowReplies.pop_front();
                return failed;
            }
            if (request->call == NetFilterCall::hello) return hello;
            if (flowReplies.empty()) return NetFilterReply::encode(NetFilterReply::Flows{{}, request->token, false});
            auto next = std::move(flowReplies.front());
            flowReplies.pop_front();
            return next;
        };
    }
    void push(NetFilterReply::Flows flows) {
        std::lock_guard lock(mutex);
        flowReplies.push_back(NetFilterReply::encode(flows));
    }
    void push(Reply reply) {
        std::lock_guard lock(mutex);
        flowReplies.push_back(std::move(reply));
    }
    std::vector<std::int64_t> tokensAsked() {
        std::lock_guard lock(mutex);
        std::vector<std::int64_t> tokens;
        for (const auto& r : requests)
            if (r.call == NetFilterCall::flowsSinceToken) tokens.push_back(r.token);
        return tokens;
    }
    int hellos() {
        std::lock_guard lock(mutex);
        return static_cast<int>(std::ranges::count(requests, NetFilterCall::hello, &NetFilterRequest::call));
    }
};

MessageFailure failure(MessageFailure::Kind kind) { return {kind, "The connection ended."}; }

class ExtensionSourceTest : public ::testing::Test {
protected:
    platform::ManualMainLoop loop;
    ScriptedFilter filter;
    std::mutex mutex;
    std::vector<std::vector<Flow>> batches;
    std::vector<std::string> failures;

    ExtensionFlowSource::Link link() {
        ExtensionFlowSource::Link l;
        l.team = "TESTTEAM01";
        l.transport = filter.transport();
        return l;
    }
    void collect(ExtensionFlowSource& source) {
        source.setOnFlows([this](std::vector<Flow> flows) {
            std::lock_guard lock(mutex);
            batches.push_back(std::move(flows));
        });
        source.setOnFailure([this](std::string why) {
            std::lock_guard lock(mutex);
            failures.push_back(std::move(why));
        });
    }
    double now() { return std::chrono::duration<double>(loop.clock().now().time_since_epoch()).count(); }
    void tick(ExtensionFlowSource& source, platform::Duration by = 2s) {
        loop.clock().advance(by);
        source.waitUntilIdle();
    }
    std::vector<Flow> last() {
        std::lock_guard lock(mutex);
        return batches.empty() ? std::vector<Flow>{} : batches.back();
    }
    std::size_t batchCount() {
        std::lock_guard lock(mutex);
        return batches.size();
    }
};

TEST_F(ExtensionSourceTest, WithoutAFilterToPinItDoesNotStart) {
    ExtensionFlowSource::Link nothingToPin;
    ExtensionFlowSource a(2, nothingToPin);
    EXPECT_EQ(a.start().error(),
              "The network filter program of this copy of Pellory could not be read, so it cannot be pinned.");
    EXPECT_FALSE(a.isRunning());

    ExtensionFlowSource::Link badTeam;
    badTeam.team = "lower case";
    badTeam.filterDigest = std::string(64, 'a');
    ExtensionFlowSource b(2, badTeam);
    EXPECT_EQ(b.start().error(), "The requirement that pins the filter could not be built.");

    ExtensionFlowSource::Link badDigest;
    badDigest.filterDigest = "not a digest";
    ExtensionFlowSource d(2, badDigest);
    EXPECT_EQ(d.start().error(), "The requirement that pins the filter could not be built.");

    ExtensionFlowSource::Link noFilter;
    noFilter.team = "TESTTEAM01";
    ExtensionFlowSource c(2, noFilter);
    EXPECT_EQ(c.start().error(),
              "The network filter program of this copy of Pellory could not be read, so it cannot be pinned.");
    EXPECT_FALSE(c.isRunning());

    EXPECT_EQ(ExtensionFlowSource(0, link()).seconds(), 1);
    EXPECT_EQ(ExtensionFlowSource(2, link()).scope(), FlowScope::systemWideSampled(FlowScope::Reach::ownUser));
    EXPECT_FALSE(ExtensionFlowSource(2, link()).canBlock());
}

// The hello alone tells whether a filter answers: only a readable hello from a pinned filter counts.
TEST_F(ExtensionSourceTest, AFilterAnswersOnlyWithAReadableHelloToAPinnedLink) {
    struct Case {
        const char* name;
        Reply hello;
        bool answers;
    };
    const Case cases[] = {
        {"a hello", NetFilterReply::encode(NetFilterReply::Hello{1, "7", "1.0", std::string("hook")}), true},
        {"an unreadable reply", std::string("{\"nonsense\":1}"), false},
        {"nothing listening", std::unexpected(failure(MessageFailure::Kind::unreachable)), false},
        {"a filter that is not ours", std::unexpected(failure(MessageFailure::Kind::refused)), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        filter.hello = c.hello;
        EXPECT_EQ(ExtensionFlowSource::answersHello(link()), c.answers);
    }
    EXPECT_EQ(filter.hellos(), 4);
    EXPECT_TRUE(filter.tokensAsked().empty()) << "a hello asks for no flows";
    // Without anything to pin, nothing is asked.
    auto unpinned = link();
    unpinned.team.reset();
    EXPECT_FALSE(ExtensionFlowSource::answersHello(unpinned));
    EXPECT_EQ(filter.hellos(), 4);
}

TEST_F(ExtensionSourceTest, TheScopeIsLiveOnlyWithTheHookAndEveryUsersOnlyWhenTheHelloSaysSo) {
    using Reach = FlowScope::Reach;
    const struct {
        std::optional<std::string> source;
        std::optional<std::string> reach;
        FlowScope scope;
    } cases[] = {{"hook", "everyUser", FlowScope::systemWideLive()},
                 {"hook", "ownUser", FlowScope::systemWideLive(Reach::ownUser)},
                 {"sampler", "everyUser", FlowScope::systemWideSampled()},
                 {"sampler", "ownUser", FlowScope::systemWideSampled(Reach::ownUser)},
                 // A filter that does not say, or says something else, is taken at its least.
                 {std::nullopt, std::nullopt, FlowScope::systemWideSampled(Reach::ownUser)},
                 {"hook", std::nullopt, FlowScope::systemWideLive(Reach::ownUser)},
                 {"something else", "everyone", FlowScope::systemWideSampled(Reach::ownUser)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source.value_or("none") + " " + c.reach.value_or("none"));
        filter.hello = NetFilterReply::encode(NetFilterReply::Hello{2, "7", "1.0", std::nullopt, c.source, c.reach});
        ExtensionFlowSource source(2, link());
        ASSERT_TRUE(source.start());
        source.waitUntilIdle();
        EXPECT_EQ(source.scope(), c.scope);
        source.stop();  // the next run claims nothing until its own hello
        EXPECT_EQ(source.scope(), FlowScope::systemWideSampled(Reach::ownUser));
    }
}

TEST_F(ExtensionSourceTest, SaysHelloAndPollsAtOnceThenEveryIntervalRaisingTheToken) {
    ExtensionFlowSource source(2, link());
    collect(source);
    filter.push(NetFilterReply::Flows{{record(1, now()), record(2, now(), 50001)}, 150, false});
    ASSERT_TRUE(source.start());
    EXPECT_TRUE(source.start());  // running: nothing more
    source.waitUntilIdle();
    EXPECT_EQ(filter.hellos(), 1);
    EXPECT_EQ(filter.tokensAsked(), (std::vector<std::int64_t>{0}));
    EXPECT_EQ(last().size(), 2u);

    // A late reply never moves the token back.
    filter.push(NetFilterReply::Flows{{}, 120, false});
    tick(source);
    EXPECT_EQ(source.token(), 150);
    tick(source);
    EXPECT_EQ(filter.tokensAsked(), (std::vector<std::int64_t>{0, 150, 150}));
    EXPECT_EQ(filter.hellos(), 1);
    EXPECT_EQ(batchCount(), 3u);

    source.stop();
    EXPECT_FALSE(source.isRunning());
    EXPECT_EQ(source.token(), 0);
    tick(source, 10s);
    EXPECT_EQ(filter.tokensAsked().size(), 3u);
}

TEST_F(ExtensionSourceTest, RepeatedFlowsKeepTheirFirstRecordAndTheLatestLastSeen) {
    ExtensionFlowSource source(2, link());
    collect(source);
    const double start = now();
    auto later = record(3, start + 30, 50000, "renamed");
    later.firstSeen = start + 30;
    filter.push(NetFilterReply::Flows{{record(1, start)}, 1, false});
    filter.push(NetFilterReply::Flows{{later}, 3, false});
    ASSERT_TRUE(source.start());
    source.waitUntilIdle();
    tick(source);
    const auto flows = last();
    ASSERT_EQ(flows.size(), 1u);
    EXPECT_EQ(flows[0].name, "curl");
    EXPECT_EQ(flows[0].firstSeen, start);
    EXPECT_EQ(flows[0].lastSeen, start + 30);
}

TEST_F(ExtensionSourceTest, FlowsAreForgottenThreeHundredSecondsAfterTheyWereLastSeen) {
    ExtensionFlowSource source(2, link());
    collect(source);
    const double start = now();
    filter.push(NetFilterReply::Flows{{record(1, start - 299, 1), record(2, start - 300, 2)}, 2, false});
    ASSERT_TRUE(source.start());
    source.waitUntilIdle();
    auto flows = last();
    ASSERT_EQ(flows.size(), 1u);
    EXPECT_EQ(flows[0].local.port, 1);
    tick(source);
    EXPECT_TRUE(last().empty());
}

// A busy machine makes more connections within those 300 seconds than anyone reads: the table
// keeps the ones seen most recently, so it does not grow with the machine's rate.
TEST_F(ExtensionSourceTest, BeyondItsLimitTheTableForgetsTheFlowsSeenLeastRecently) {
    ExtensionFlowSource source(2, link());
    collect(source);
    const double start = now();
    const auto limit = static_cast<std::int32_t>(ExtensionFlowSource::keptLimit);
    const auto one = [&](std::int32_t pid, double seen) {
        auto flow = record(pid, seen);
        flow.pid = pid;
        return flow;
    };
    NetFilterReply::Flows earlier{{}, limit, false};
    for (std::int32_t pid = 1; pid <= limit; ++pid) earlier.flows.push_back(one(pid, start - 200 + pid * 0.01));
    NetFilterReply::Flows newer{{one(1, start)}, limit + 11, false};
    for (std::int32_t pid = limit + 1; pid <= limit + 10; ++pid) newer.flows.push_back(one(pid, start));
    filter.push(earlier);
    filter.push(newer);
    ASSERT_TRUE(source.start());
    source.waitUntilIdle();
    EXPECT_EQ(last().size(), ExtensionFlowSource::keptLimit);
    tick(source);
    const auto flows = last();
    EXPECT_EQ(flows.size(), ExtensionFlowSource::keptLimit);
    std::set<std::int32_t> pids;
    for (const auto& flow : flows) pids.insert(flow.pid);
    EXPECT_TRUE(pids.contains(1)) << "seen again, so kept";
    for (std::int32_t pid = 2; pid <= 11; ++pid) EXPECT_FALSE(pids.contains(pid)) << pid;
    EXPECT_TRUE(pids.contains(12));
    for (std::int32_t pid = limit + 1; pid <= limit + 10; ++pid) EXPECT_TRUE(pids.contains(pid)) << pid;
}

TEST_F(ExtensionSourceTest, RecordsBecomeFlowsWithSixteenBitPortsAndOneIPv6Flag) {
    auto udp = record(1, 0, 65536 + 53);
    udp.remotePort = 70000;
    udp.isUDP = true;
    udp.isIPv6 = true;
    udp.signingIdentifier = "com.example";
    udp.isVerified = true;
    const Flow flow = ExtensionFlowSource::flowOf(udp);
    EXPECT_EQ(flow.local, (Endpoint{"10.0.0.2", 53, true}));
    EXPECT_EQ(flow.remote, (Endpoint{"192.0.2.7", 70000 - 65536, true}));
    EXPECT_EQ(flow.state, FlowState::datagram);
    EXPECT_EQ(ExtensionFlowSource::flowOf(record(1, 0)).state, FlowState::established);
    EXPECT_EQ(flow.key(), (FlowKey{42, 1000, 53, "192.0.2.7", 70000 - 65536}));
    EXPECT_EQ(flow.name, "curl");
    EXPECT_EQ(flow.executablePath, "/usr/bin/curl");
}

TEST_F(ExtensionSourceTest, AnUnreadableReplyIsDroppedWholeAndTheTokenStays) {
    ExtensionFlowSource source(2, link());
    collect(source);
    filter.push(Reply(std::string("{}")));
    filter.push(Reply(std::string(R"({"flows":[{"pid":1}],"token":9,"droppedOlder":false})")));
    ASSERT_TRUE(source.start());
    source.waitUntilIdle();
    tick(source);
    EXPECT_EQ(batchCount(), 0u);
    EXPECT_EQ(source.token(), 0);
    tick(source);
    EXPECT_EQ(filter.tokensAsked(), (std::vector<std::int64_t>{0, 0, 0}));
    EXPECT_EQ(batchCount(), 1u);
    EXPECT_TRUE(source.isRunning());
}

TEST_F(ExtensionSourceTest, ADroppedConnectionKeepsItsPlaceUnlessTheNewHelloStartsTheCountAgain) {
    const auto hello = [](std::optional<double> startedAt, std::string reach) {
        return NetFilterReply::encode(NetFilterReply::Hello{2, "7", "1.0", std::nullopt, "hook", reach, startedAt});
    };
    const struct {
        const char* name;
        std::string after;
        std::vector<std::int64_t> asked;
        std::size_t shown;
    } cases[] = {
        {"the same run", hello(500, "everyUser"), {0, 40, 40}, 2},
        {"a restarted filter", hello(900, "everyUser"), {0, 40, 0}, 2},
        {"a filter that does not say its start", hello(std::nullopt, "everyUser"), {0, 40, 0}, 2},
        // Flows of every user are no longer this user's to see.
        {"another reach", hello(500, "ownUser"), {0, 40, 0}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedFilter script;
        script.hello = hello(500, "everyUser");
        script.push(NetFilterReply::Flows{{record(40, now())}, 40, false});
        script.push(Reply(std::unexpected(failure(MessageFailure::Kind::closed))));
        auto l = link();
        l.transport = script.transport();
        ExtensionFlowSource source(2, l);
        collect(source);
        ASSERT_TRUE(source.start());
        source.waitUntilIdle();
        tick(source);  // the connection drops
        EXPECT_TRUE(source.isRunning());
        {
            std::lock_guard lock(script.mutex);
            script.hello = c.after;
            script.flowReplies.push_back(NetFilterReply::encode(NetFilterReply::Flows{{record(41, now(), 50001)}, 41}));
        }
        tick(source);
        EXPECT_EQ(script.tokensAsked(), c.asked);
        EXPECT_EQ(script.hellos(), 2);
        EXPECT_EQ(source.token(), 41);
        EXPECT_EQ(last().size(), c.shown);
        std::lock_guard lock(mutex);
        EXPECT_TRUE(failures.empty());
    }
}

TEST_F(ExtensionSourceTest, DiscardedRecordsAreCountedAndLoggedOncePerBurst) {
    platform::testing::TemporaryHome home;
    DiagnosticLog diagnostics(home.path() / "logs");
    auto l = link();
    l.diagnostics = &diagnostics;
    ExtensionFlowSource source(2, l);
    for (const std::int64_t missed : {3, 2, 0, 0, 4}) filter.push(NetFilterReply::Flows{{}, 5, missed > 0, missed});
    ASSERT_TRUE(source.start());
    source.waitUntilIdle();
    for (int i = 0; i < 4; ++i) tick(source);
    EXPECT_EQ(source.missed(), 9);
    source.stop();
    EXPECT_EQ(source.missed(), 9);  // what this run missed, until the next starts
    diagnostics.flush();
    const std::string text = diagnostics.contents();
    std::vector<std::string> notes;
    const std::string note = "[netfilter] the filter discarded ";
    for (auto at = text.find(note); at != std::string::npos; at = text.find(note, at + 1))
        notes.push_back(text.substr(at + note.size(), text.find('\n', at) - at - note.size()));
    EXPECT_EQ(notes,
              (std::vector<std::string>{"5 connections before they were read", "4 connections before they were read"}))
        << text;
    ASSERT_TRUE(source.start());
    source.waitUntilIdle();
    EXPECT_EQ(source.missed(), 0);
}

TEST_F(ExtensionSourceTest, AFilterThatStaysAwayOrIsNotTrustedIsReportedAndTheSourceStops) {
    struct Case {
        std::vector<MessageFailure::Kind> failures;  // after one good reply, unless the list starts empty
        bool answeredFirst;
        std::string report;
    };
    const std::string lost = "The network filter stopped answering, so connections are no longer seen live.";
    const std::string untrusted =
        "The network filter on this computer could not be trusted, so Pellory stopped reading from it.";
    const Case cases[] = {
        {{MessageFailure::Kind::unreachable}, false, lost},
        {{MessageFailure::Kind::closed, MessageFailure::Kind::unreachable}, true, lost},
        {{MessageFailure::Kind::timedOut, MessageFailure::Kind::timedOut}, true, lost},
        {{MessageFailure::Kind::refused}, true, untrusted},
    };
    for (const auto& c : cases) {
        ScriptedFilter script;
        if (c.answeredFirst) script.push(NetFilterReply::Flows{{record(1, now())}, 1, false});
        for (auto kind : c.failures) script.push(Reply(std::unexpected(failure(kind))));
        auto l = link();
        l.transport = script.transport();
        ExtensionFlowSource source(2, l);
        {
            std::lock_guard lock(mutex);
            failures.clear();
        }
        collect(source);
        ASSERT_TRUE(source.start());
        source.waitUntilIdle();
        for (int i = 0; i < 3; ++i) tick(source);
        std::lock_guard lock(mutex);
        ASSERT_EQ(failures.size(), 1u) << c.report;
        EXPECT_EQ(failures[0], c.report);
        EXPECT_FALSE(source.isRunning());
        EXPECT_EQ(source.token(), 0);
    }
}

TEST_F(ExtensionSourceTest, TheHelloAndEveryDroppedOlderReplyAreNotedAndAnUnreadableHelloIsLogged) {
    platform::testing::TemporaryHome home;
    DiagnosticLog diagnostics(home.path() / "logs");
    auto l = link();
    l.diagnostics = &diagnostics;
    ExtensionFlowSource source(2, l);
    filter.push(NetFilterReply::Flows{{record(5, now())}, 5, true});
    filter.push(NetFilterReply::Flows{{}, 5, false});
    filter.push(NetFilterReply::Flows{{}, 5, true});
    ASSERT_TRUE(source.start());
    source.waitUntilIdle();
    tick(source);
    tick(source);
    diagnostics.flush();
    const std::string text = diagnostics.contents();
    EXPECT_NE(text.find("[netfilter] connected to 1.0 (7), protocol 1"), std::string::npos) << text;
    std::size_t notes = 0;
    const std::string note = "[netfilter] the filter dropped flows before they were read";
    for (auto at = text.find(note); at != std::string::npos; at = text.find(note, at + 1)) ++notes;
    EXPECT_EQ(notes, 2u) << text;

    platform::testing::CapturedLog log;
    ScriptedFilter mute;
    mute.hello = std::string("{}");
    auto m = link();
    m.transport = mute.transport();
    ExtensionFlowSource other(2, m);
    ASSERT_TRUE(other.start());
    other.waitUntilIdle();
    EXPECT_TRUE(log.contains("core", "Network filter: hello was not understood"));
    // Nothing depends on the hello: the flows are asked for all the same.
    EXPECT_EQ(mute.tokensAsked(), (std::vector<std::int64_t>{0}));
}

}  // namespace
}  // namespace pellory::net
