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
    Reply::Hello reached{2, "42", "1.2", std::nullopt, "hook", "ownUser", 1700000000.5};
    EXPECT_EQ(Reply::decode<Reply::Hello>(Reply::encode(reached)), reached);
    Reply::Flows flows{{sampleReplyFlow(1), sampleReplyFlow(2)}, 2, true, 17};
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
    // A filter that does not count its losses missed none.
    EXPECT_EQ(Reply::decode<Reply::Flows>(R"({"flows":[],"token":4,"droppedOlder":true})"),
              (Reply::Flows{{}, 4, true, 0}));
    EXPECT_EQ(Reply::decode<Reply::Flows>(R"({"flows":[],"token":4,"droppedOlder":true,"missed":-1})"), std::nullopt);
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

// The kernel gives paths and names as bytes; a stray one must neither change them nor cost the reply.
TEST(NetFilterReply, TextThatIsNotUTF8TravelsExactlyAndTheReplyStaysWhole) {
    const std::string stray =
        "/tmp/caf\xe9/\xff\xfe\\x41 \xe2\x82";  // Latin-1, two bad bytes, a literal \x41, a cut scalar
    Reply::Flow poisoned = sampleReplyFlow(2);
    poisoned.executablePath = stray;
    poisoned.processName = std::string("n\x80me\x00z", 7);
    poisoned.signingIdentifier = "\xc0\xaf";   // an overlong slash
    poisoned.teamIdentifier = "\xed\xa0\x80";  // a surrogate
    poisoned.remoteHostname = "h\xf5st";
    poisoned.localAddress = "\xfe";
    poisoned.remoteAddress = "\x80";
    const Reply::Flows flows{{sampleReplyFlow(1), poisoned, sampleReplyFlow(3)}, 3, false};
    const std::string wire = Reply::encode(flows);
    EXPECT_EQ(Reply::decode<Reply::Flows>(wire), flows);

    // The readable key shows each stray byte; the exact one carries them all.
    const auto json = nlohmann::json::parse(wire);
    EXPECT_EQ(json["flows"][1]["executablePath"], "/tmp/caf\\xe9/\\xff\\xfe\\x41 \\xe2\\x82");
    EXPECT_EQ(json["flows"][1]["executablePathHex"], "2f746d702f636166e92ffffe5c78343120e282");
    // Text that is UTF-8 goes as it is, with nothing beside it.
    EXPECT_EQ(json["flows"][0]["executablePath"], "/usr/bin/curl");
    EXPECT_FALSE(json["flows"][0].contains("executablePathHex"));
    const Reply::Flow accented = [] {
        auto flow = sampleReplyFlow();
        flow.processName = "caf\u00e9 \\x41";
        return flow;
    }();
    EXPECT_FALSE(nlohmann::json::parse(Reply::encode(accented)).contains("processNameHex"));
    EXPECT_EQ(Reply::decode<Reply::Flow>(Reply::encode(accented)), accented);

    const Reply::Hello hello{1, std::string("\xff\xfe"), "0", std::string("\x01\x9f")};
    EXPECT_EQ(Reply::decode<Reply::Hello>(Reply::encode(hello)), hello);
}

TEST(NetFilterReply, ExactBytesThatAreNotHexBreakTheRecord) {
    for (const nlohmann::json& bad :
         {nlohmann::json("zz"), nlohmann::json("abc"), nlohmann::json("AB"), nlohmann::json(12)}) {
        auto json = nlohmann::json::parse(Reply::encode(sampleReplyFlow()));
        json["processNameHex"] = bad;
        EXPECT_FALSE(Reply::decode<Reply::Flow>(json.dump())) << bad.dump();
    }
}

}  // namespace
}  // namespace pellory::net
