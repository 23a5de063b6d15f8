#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "netshared/NetFilterReply.h"

namespace pellory::net {
namespace {

using Reply = NetFilterReply;

Reply::Flow sampleReplyFlow(std::int64_t token = 1) {
    Reply::Flow flow;
    flow.pid = 4321;
    flow.processStartedAt = 1700000000;
    flow.executablePath = "/usr/bin/curl";
    flow.processName = "curl";
    flow.signingIdentifier = "curl";
    flow.isVerified = true;
    flow.localAddress = "10.0.0.2";
    flow.localPort = 50000;
    flow.remoteAddress = "192.0.2.1";
    flow.remotePort = 443;
    flow.remoteHostname = "example.org";
    flow.firstSeen = 1700000100.25;
    flow.lastSeen = 1700000100.25;
    flow.token = token;
    return flow;
}

TEST(NetFilterIdentity, ServiceNameAndCalls) {
    EXPECT_EQ(NetFilterIdentity::serviceName("ABCDE12345"), "ABCDE12345.com.veskor.pellory.netfilter");
    EXPECT_EQ(NetFilterIdentity::serviceName(""), ".com.veskor.pellory.netfilter");
    EXPECT_EQ(callName(NetFilterCall::flowsSinceToken), "flowsSinceToken");
}

TEST(NetFilterReply, RecordsRoundTrip) {
    Reply::Hello hello{1, "42", "1.2", "abcdef"};
    EXPECT_EQ(Reply::decode<Reply::Hello>(Reply::encode(hello)), hello);
    Reply::Flows flows{{sampleReplyFlow(1), sampleReplyFlow(2)}, 2, true};
    EXPECT_EQ(Reply::decode<Reply::Flows>(Reply::encode(flows)), flows);
    Reply::Flow full = sampleReplyFlow();
    full.bytesIn = std::numeric_limits<std::uint64_t>::max();
    full.teamIdentifier = "TEAM";
    full.pid = std::numeric_limits<std::int32_t>::min();
    EXPECT_EQ(Reply::decode<Reply::Flow>(Reply::encode(full)), full);
    Reply::Status status{2.5, 10, 1700000000, false};
    EXPECT_EQ(Reply::decode<Reply::Status>(Reply::encode(status)), status);
}

TEST(NetFilterReply, AbsentOptionalsAreLeftOutAndNullReadsAsAbsent) {
    Reply::Hello hello{1, "0", "0", std::nullopt};
    auto json = nlohmann::json::parse(Reply::encode(hello));
    EXPECT_EQ(json.size(), 3u);
    EXPECT_EQ(Reply::decode<Reply::Hello>(R"({"protocolVersion":1,"build":"0","shortVersion":"0","cdHash":null})"),
              hello);
    auto status = nlohmann::json::parse(Reply::encode(Reply::Status{}));
    EXPECT_FALSE(status.contains("secondsSinceLastFlow"));
    Reply::Flow flow = sampleReplyFlow();
    flow.signingIdentifier.reset();
    flow.remoteHostname.reset();
    EXPECT_FALSE(nlohmann::json::parse(Reply::encode(flow)).contains("remoteHostname"));
}

TEST(NetFilterReply, NonFiniteNumbersTravelAsTheThreeTexts) {
    Reply::Flow flow = sampleReplyFlow();
    flow.firstSeen = std::numeric_limits<double>::infinity();
    flow.lastSeen = -std::numeric_limits<double>::infinity();
    flow.processStartedAt = std::numeric_limits<double>::quiet_NaN();
    auto json = nlohmann::json::parse(Reply::encode(flow));
    EXPECT_EQ(json["firstSeen"], "inf");
    EXPECT_EQ(json["lastSeen"], "-inf");
    EXPECT_EQ(json["processStartedAt"], "nan");
    auto back = Reply::decode<Reply::Flow>(Reply::encode(flow));
    ASSERT_TRUE(back);
    EXPECT_TRUE(std::isinf(back->firstSeen) && back->firstSeen > 0);
    EXPECT_TRUE(std::isinf(back->lastSeen) && back->lastSeen < 0);
    EXPECT_TRUE(std::isnan(back->processStartedAt));
}

// Each case changes one key of a valid flow; every one must make the reply undecodable.
TEST(NetFilterReply, AnyBrokenRuleRejectsTheWholeReply) {
    const std::vector<std::pair<std::string, nlohmann::json>> breaks = {
        {"firstSeen", "Infinity"},
        {"firstSeen", "NaN"},
        {"pid", 2147483648LL},
        {"pid", 1.5},
        {"bytesIn", -1},
        {"bytesOut", 0.5},
        {"isUDP", 1},
        {"token", "1"},
        {"localPort", 1.25},
        {"executablePath", 7},
        {"signingIdentifier", 3},
        {"isVerified", nullptr},
    };
    for (const auto& [key, value] : breaks) {
        auto json = nlohmann::json::parse(Reply::encode(sampleReplyFlow()));
        json[key] = value;
        EXPECT_FALSE(Reply::decode<Reply::Flow>(json.dump())) << key << "=" << value.dump();
        nlohmann::json flows = {{"flows", {json}}, {"token", 1}, {"droppedOlder", false}};
        EXPECT_FALSE(Reply::decode<Reply::Flows>(flows.dump())) << key;
    }
    auto missing = nlohmann::json::parse(Reply::encode(sampleReplyFlow()));
    missing.erase("isUDP");
    nlohmann::json flows = {{"flows", {nlohmann::json::parse(Reply::encode(sampleReplyFlow())), missing}},
                            {"token", 2},
                            {"droppedOlder", false}};
    EXPECT_FALSE(Reply::decode<Reply::Flows>(flows.dump()));
}

TEST(NetFilterReply, KeysInAnyOrderUnknownKeysIgnoredAndWholeFloatsAccepted) {
    EXPECT_EQ(Reply::decode<Reply::Status>(R"({"canBlock":false,"x":[1],"startedAt":5,"flowsSeen":2.0})"),
              (Reply::Status{std::nullopt, 2, 5, false}));
}

TEST(NetFilterReply, NonObjectsAndEmptyObjectsDecodeToNone) {
    for (std::string_view data : {"{}", "", "[]", "null", "{", "1"}) {
        EXPECT_FALSE(Reply::decode<Reply::Hello>(data)) << data;
        EXPECT_FALSE(Reply::decode<Reply::Flow>(data)) << data;
        EXPECT_FALSE(Reply::decode<Reply::Flows>(data)) << data;
        EXPECT_FALSE(Reply::decode<Reply::Status>(data)) << data;
    }
}

TEST(NetFilterReply, UnencodableTextGivesTheFailureValue) {
    Reply::Hello hello{1, std::string("\xff\xfe"), "0", std::nullopt};
    EXPECT_EQ(Reply::encode(hello), "{}");
}

}  // namespace
}  // namespace pellory::net
