#include <gtest/gtest.h>

#include <unordered_set>

#include "netshared/Connection.h"
#include "netshared/ProcessIdentity.h"

namespace pellory::net {
namespace {

TEST(Endpoint, ServiceTableNamesExactlyTheWellKnownPorts) {
    const std::vector<std::pair<std::uint16_t, std::optional<std::string_view>>> cases = {
        {22, "SSH"},
        {25, "Mail"},
        {53, "DNS"},
        {80, "HTTP"},
        {123, "NTP"},
        {143, "IMAP"},
        {443, "HTTPS"},
        {465, "Mail"},
        {587, "Mail"},
        {993, "IMAP"},
        {1935, "RTMP"},
        {3478, "STUN"},
        {5060, "SIP"},
        {5061, "SIP"},
        {5223, "XMPP over TLS"},
        {8080, "HTTP (alt)"},
        {8443, "HTTP (alt)"},
        {19302, "STUN"},
        {0, {}},
        {21, {}},
        {110, {}},
        {8000, {}},
        {65535, {}},
    };
    for (const auto& [port, name] : cases) EXPECT_EQ(Endpoint::service(port), name) << port;
}

TEST(Endpoint, DisplayFollowsTheFlagAlone) {
    EXPECT_EQ((Endpoint{"192.0.2.10", 443, false}).display(), "192.0.2.10:443");
    EXPECT_EQ((Endpoint{"2001:db8::1", 443, true}).display(), "[2001:db8::1]:443");
    EXPECT_EQ((Endpoint{"::1", 8080, true}).display(), "[::1]:8080");
    EXPECT_EQ((Endpoint{"10.0.0.1", 0, false}).display(), "10.0.0.1:0");
    EXPECT_EQ((Endpoint{"10.0.0.1", 1, true}).display(), "[10.0.0.1]:1");
}

TEST(Endpoint, PrivateRanges) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"100.63.255.255", false},
        {"100.64.0.0", true},
        {"100.127.255.255", true},
        {"100.128.0.0", false},
        {"172.15.0.1", false},
        {"172.16.0.1", true},
        {"172.31.255.255", true},
        {"172.32.0.1", false},
        {"169.254.1.1", true},
        {"192.169.0.1", false},
        {"192.168.3.4", true},
        {"10.1.2.3", true},
        {"127.0.0.1", true},
        {"223.255.255.255", false},
        {"224.0.0.1", true},
        {"255.255.255.255", true},
        {"0.0.0.0", true},
        {"8.8.8.8", false},
        {"192.0.2.1", false},
        {"fe80::1", true},
        {"febf::1", true},
        {"fec0::1", false},
        {"fd00::1", true},
        {"fc00::1", true},
        {"ff02::1", true},
        {"::", true},
        {"::1", true},
        {"::2", false},
        {"::ffff:10.0.0.1", false},
        {"2001:db8::1", false},
        {"", false},
        {"example.com", false},
        {"fe80::1%en0", false},
        {std::string("10.0.0.1\0x", 10), false},
    };
    for (const auto& [address, expected] : cases) {
        EXPECT_EQ(Endpoint::isPrivate(address), expected) << address;
        EXPECT_EQ((Endpoint{address, 1, false}).isPrivate(), expected) << address;
    }
}

TEST(Endpoint, OctetsTriesIPv4First) {
    EXPECT_EQ(Endpoint::octets("192.0.2.1"), (std::vector<std::uint8_t>{192, 0, 2, 1}));
    auto six = Endpoint::octets("::1");
    ASSERT_TRUE(six);
    EXPECT_EQ(six->size(), 16u);
    EXPECT_EQ(six->back(), 1);
    EXPECT_FALSE(Endpoint::octets("1.2.3"));
}

TEST(Endpoint, JSONNeedsAllThreeKeysAndIgnoresOthers) {
    Endpoint endpoint{"2001:db8::1", 443, true};
    EXPECT_EQ(endpointFromJSON(toJSON(endpoint)), endpoint);
    auto extra = toJSON(endpoint);
    extra["zone"] = "x";
    EXPECT_EQ(endpointFromJSON(extra), endpoint);
    for (const char* key : {"address", "port", "isIPv6"}) {
        auto json = toJSON(endpoint);
        json.erase(key);
        EXPECT_FALSE(endpointFromJSON(json)) << key;
    }
    auto outOfRange = toJSON(endpoint);
    outOfRange["port"] = 65536;
    EXPECT_FALSE(endpointFromJSON(outOfRange));
}

TEST(AppKey, PathAloneIsTheIdentity) {
    AppKey a{"/usr/bin/curl", "curl"}, b{"/usr/bin/curl", "other"};
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<AppKey>{}(a), std::hash<AppKey>{}(b));
    EXPECT_EQ(a.stableIdentifier(), b.stableIdentifier());
    EXPECT_NE(a, (AppKey{"/usr/bin/wget", "curl"}));
    EXPECT_EQ((AppKey{"abc", ""}).stableIdentifier(), "3ij4032qvzk23");
    EXPECT_EQ((AppKey{"", ""}).stableIdentifier(), "33niihzj4ux45");

    EXPECT_EQ(appKeyFromJSON(toJSON(a))->fallbackName, "curl");
    EXPECT_FALSE(appKeyFromJSON(nlohmann::json{{"executablePath", "/x"}}));
    EXPECT_FALSE(appKeyFromJSON(nlohmann::json{{"fallbackName", "x"}}));
}

TEST(FlowState, RawValuesInOrder) {
    EXPECT_EQ(rawValue(allFlowStates[0]), "established");
    EXPECT_EQ(rawValue(allFlowStates[1]), "listening");
    EXPECT_EQ(rawValue(allFlowStates[2]), "datagram");
    EXPECT_EQ(flowState("datagram"), FlowState::datagram);
    EXPECT_FALSE(flowState("closed"));
    EXPECT_FALSE(flowStateFromJSON("Established"));
    EXPECT_EQ(flowStateFromJSON("listening"), FlowState::listening);
}

Flow sampleFlow() {
    return {42,
            1000,
            "curl",
            "/usr/bin/curl",
            {"10.0.0.2", 50000, false},
            {"192.0.2.1", 443, false},
            FlowState::established,
            100,
            110};
}

TEST(Flow, KeyLeavesOutLocalAddressVersionAndState) {
    Flow a = sampleFlow();
    Flow b = a;
    b.local.address = "10.0.0.3";
    b.local.isIPv6 = true;
    b.state = FlowState::datagram;
    EXPECT_EQ(a.key(), b.key());
    EXPECT_EQ(std::hash<FlowKey>{}(a.key()), std::hash<FlowKey>{}(b.key()));
    EXPECT_NE(a, b);
    Flow c = a;
    c.processStartedAt = 1001;  // a later process reusing the pid
    EXPECT_NE(a.key(), c.key());
    EXPECT_EQ(a.id(), a.key());
    EXPECT_EQ(a.app(), (AppKey{"/usr/bin/curl", "curl"}));
    EXPECT_EQ(a.app().fallbackName, "curl");
}

TEST(Flow, AgeIsNeverNegative) {
    Flow flow = sampleFlow();
    EXPECT_EQ(flow.age(130), 30);
    EXPECT_EQ(flow.age(50), 0);
    std::unordered_set<Flow> set{flow, flow};
    EXPECT_EQ(set.size(), 1u);
}

TEST(FlowScope, CasesAndDerivedFlags) {
    EXPECT_EQ(FlowScope::ownUserPolled(3), FlowScope{});
    EXPECT_NE(FlowScope::ownUserPolled(3), FlowScope::ownUserPolled(4));
    EXPECT_NE(FlowScope::ownUserPolled(3), FlowScope::systemWideLive());
    EXPECT_EQ(FlowScope::systemWideLive(), FlowScope::systemWideLive());
    EXPECT_TRUE(FlowScope::systemWideLive().isSystemWide());
    EXPECT_FALSE(FlowScope::systemWideLive().missesShortFlows());
    EXPECT_TRUE(FlowScope::systemWideSampled().isSystemWide());
    EXPECT_TRUE(FlowScope::systemWideSampled().missesShortFlows());
    EXPECT_NE(FlowScope::systemWideSampled(), FlowScope::systemWideLive());
    EXPECT_FALSE(FlowScope::ownUserPolled(1).isSystemWide());
    EXPECT_TRUE(FlowScope::ownUserPolled(1).missesShortFlows());
}

TEST(ProcessIdentity, NamesFromPaths) {
    using namespace ProcessIdentity;
    EXPECT_EQ(lastComponent("/usr/bin/ssh"), "ssh");
    EXPECT_EQ(lastComponent("/"), "/");
    EXPECT_EQ(lastComponent(""), std::nullopt);
    EXPECT_EQ(lastComponent("a//b/"), "b");

    EXPECT_EQ(displayName("/usr/bin/curl", ""), "Unknown");
    EXPECT_EQ(displayName("/usr/bin/curl", "curl"), "curl");
    // A folder's name says nothing of the program on Linux: the desktop entry names it, elsewhere.
    EXPECT_EQ(displayName("/opt/Tool.app/bin/tool", "tool"), "tool");
}

// Without a program file the name is only what the process called itself, whatever it looks like.
TEST(ProcessIdentity, ANameWithoutAProgramFileIsShownAsTheProcesssOwnWord) {
    using namespace ProcessIdentity;
    struct Case {
        std::string_view path, name, shown;
    };
    const Case cases[] = {
        {"", "firefox", "A process that called itself “firefox”"},
        {"", "/opt/Viewer.app/viewer", "A process that called itself “/opt/Viewer.app/viewer”"},
        {"exited:20:1000:Viewer.app", "Viewer.app", "A process that called itself “Viewer.app”"},
        {"exited:20:1000:/x/Viewer.app", "/x/Viewer.app", "A process that called itself “/x/Viewer.app”"},
        {"", "", "Unknown"},
        {"/usr/lib/firefox/firefox", "firefox", "firefox"},
    };
    for (const auto& c : cases) EXPECT_EQ(displayName(c.path, c.name), c.shown) << c.path << " " << c.name;
    EXPECT_FALSE(namesProgramFile(""));
    EXPECT_FALSE(namesProgramFile("exited:1:2:/usr/bin/x"));
    EXPECT_TRUE(namesProgramFile("/usr/bin/x"));
}

}  // namespace
}  // namespace pellory::net
