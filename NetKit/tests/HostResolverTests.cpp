#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "NetKit/HostResolver.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/net/ResolverConfiguration.h"
#include "PlatformKit/testing/ManualWork.h"
#include "PlatformKit/testing/TemporaryHome.h"

namespace pellory::net {
namespace {

using namespace std::chrono_literals;

// Lookups run only when the test says: their work queues' jobs are held, names come from a table.
class HostResolverTest : public ::testing::Test {
protected:
    platform::ManualMainLoop loop;
    std::map<std::string, std::string> names{{"192.0.2.1", "one.example"}, {"2001:db8::1", "six.example"}};
    std::vector<std::string> asked;
    std::vector<std::pair<std::string, std::string>> resolved;
    // After what its held lookups write to: it runs them as it goes.
    platform::testing::ManualWork work;

    std::unique_ptr<HostResolver> make() {
        return std::make_unique<HostResolver>(
            [this](const std::string& address, const std::string& name) { resolved.emplace_back(address, name); },
            [this](const std::string& address) -> std::optional<std::string> {
                asked.push_back(address);
                auto it = names.find(address);
                if (it == names.end()) return std::nullopt;
                return it->second;
            },
            std::set<std::string>{"198.51.100.53"});
    }
    std::unique_ptr<HostResolver> owned = make();
    HostResolver& resolver = *owned;

    // One held lookup, then the answer it brings.
    void runOne(std::string_view queue = {}) {
        ASSERT_TRUE(work.runNext(queue));
        loop.runUntilIdle();
    }
    void runAll() {
        do {
            work.runAll();
            loop.runUntilIdle();
        } while (work.pending() > 0);
    }
};

TEST_F(HostResolverTest, AtMostFourAtOnceEachCompletionStartsTheNext) {
    std::vector<std::string> addresses;
    for (int i = 1; i <= 10; ++i) addresses.push_back("203.0.113." + std::to_string(i));
    resolver.resolve(addresses);
    EXPECT_EQ(work.pending(), 4u);
    runOne();
    EXPECT_EQ(work.pending(), 4u);  // the fifth started as the first ended
    EXPECT_EQ(asked, std::vector<std::string>{"203.0.113.1"});
    runAll();
    EXPECT_EQ(asked, addresses);  // in arrival order
    EXPECT_TRUE(resolved.empty());
}

// A DNS server that never answers holds the one lookup it was asked, not those behind it.
TEST_F(HostResolverTest, AHangingLookupHoldsOnlyItself) {
    std::vector<std::string> addresses{"192.0.2.1", "2001:db8::1"};
    for (int i = 1; i <= 6; ++i) addresses.push_back("203.0.113." + std::to_string(i));
    resolver.resolve(addresses);
    const std::string hanging = work.pendingQueues().front();
    for (;;) {
        const auto queues = work.pendingQueues();
        const auto other = std::find_if(queues.begin(), queues.end(), [&](const auto& q) { return q != hanging; });
        if (other == queues.end()) break;
        runOne(*other);
    }
    EXPECT_EQ(work.pending(), 1u);
    EXPECT_EQ(asked.size(), addresses.size() - 1);
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "192.0.2.1"), 0);
    EXPECT_EQ(resolved, (std::vector<std::pair<std::string, std::string>>{{"2001:db8::1", "six.example"}}));
    runAll();
    EXPECT_EQ(resolver.label("192.0.2.1"), "one.example");
}

TEST_F(HostResolverTest, SkipsWhatNeedsNoLookup) {
    resolver.resolve({"", "10.1.2.3", "192.168.1.1", "fe80::1", "::1", "198.51.100.53", "192.0.2.1", "192.0.2.1"});
    runAll();
    EXPECT_EQ(asked, std::vector<std::string>{"192.0.2.1"});
    // A DNS server is cached as having no name, so it is skipped later without a lookup.
    resolver.resolve({"198.51.100.53"});
    EXPECT_EQ(work.pending(), 0u);
    EXPECT_EQ(resolved, (std::vector<std::pair<std::string, std::string>>{{"192.0.2.1", "one.example"}}));
    EXPECT_EQ(resolver.label("192.0.2.1"), "one.example");
    EXPECT_EQ(resolver.label("10.1.2.3"), "10.1.2.3");
}

TEST_F(HostResolverTest, AnAddressInFlightIsAskedOnce) {
    resolver.resolve({"2001:db8::1"});
    resolver.resolve({"2001:db8::1"});
    runAll();
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_EQ(resolver.label("2001:db8::1"), "six.example");
}

TEST_F(HostResolverTest, MissesWaitTenMinutesNamesSixHours) {
    resolver.resolve({"203.0.113.9", "192.0.2.1"});
    runAll();
    loop.advance(599s);
    resolver.resolve({"203.0.113.9", "192.0.2.1"});
    EXPECT_EQ(work.pending(), 0u);
    loop.advance(1s);
    resolver.resolve({"203.0.113.9", "192.0.2.1"});
    runAll();
    EXPECT_EQ(asked, (std::vector<std::string>{"203.0.113.9", "192.0.2.1", "203.0.113.9"}));
    loop.advance(6h - 600s - 1s);
    resolver.resolve({"192.0.2.1"});
    EXPECT_EQ(work.pending(), 0u);
    loop.advance(1s);
    resolver.resolve({"192.0.2.1"});
    EXPECT_EQ(work.pending(), 1u);
}

// A resolver that ends while its lookups are held: they still run, and no name reaches the
// handler, whether the lookup had started or not.
TEST_F(HostResolverTest, AResolverThatEndsBeforeItsLookupsHandsNothingOver) {
    for (const bool started : {false, true}) {
        SCOPED_TRACE(started ? "started" : "held");
        asked.clear();
        auto away = make();
        away->resolve({"192.0.2.1", "2001:db8::1"});
        ASSERT_EQ(work.pending(), 2u);
        if (started) work.runAll();
        away.reset();
        runAll();
        EXPECT_EQ(asked.size(), 2u);
        EXPECT_TRUE(resolved.empty());
    }
}

TEST(ReverseLookup, TextsThatAreNoAddressGiveNoName) {
    for (const char* text : {"fe80::1%eth0", "not an address", "", "1.2.3", "::g"})
        EXPECT_EQ(HostResolver::reverseLookup(text), std::nullopt) << text;
}

TEST(ResolverConfiguration, NameserversOfBothFiles) {
    EXPECT_EQ(platform::net::nameservers("# comment\nnameserver 192.0.2.53\n; x\nsearch lan\n"
                                         "nameserver fe80::1%eth0\n  nameserver   2001:db8::53  \nnameserver\n"
                                         "nameservers 1.1.1.1\n"),
              (std::vector<std::string>{"192.0.2.53", "fe80::1", "2001:db8::53"}));
    platform::testing::TemporaryHome home;
    const auto root = home.path() / "root";
    std::filesystem::create_directories(root / "etc");
    std::filesystem::create_directories(root / "run/systemd/resolve");
    std::ofstream(root / "etc/resolv.conf") << "nameserver 127.0.0.53\noptions edns0\n";
    std::ofstream(root / "run/systemd/resolve/resolv.conf") << "nameserver 192.0.2.53\nnameserver 127.0.0.53\n";
    EXPECT_EQ(platform::net::configuredDNSServers(root), (std::vector<std::string>{"127.0.0.53", "192.0.2.53"}));
    EXPECT_TRUE(platform::net::configuredDNSServers(home.path() / "nothing").empty());
}

}  // namespace
}  // namespace pellory::net
