#include "PlatformKit/testing/OffMainThread.h"
#include "PlatformKit/testing/TemporaryHome.h"
#include "devtools/DNSCache.h"
#include "devtools/NetworkFacts.h"
#include "devtools/tests/DevtoolsTesting.h"

#include <gtest/gtest.h>

namespace pellory {
namespace {

namespace fs = std::filesystem;
using platform::testing::writeFixtureFile;

const std::string routeHeader = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

TEST(NetworkFacts, DefaultRouterIsTheGatewayOfTheCheapestDefaultRoute) {
    struct Case {
        std::string table;
        std::optional<std::string> router;
    };
    const std::vector<Case> cases = {
        {"", std::nullopt},
        {routeHeader, std::nullopt},
        {routeHeader + "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n", "192.168.1.1"},
        // A route to a network, a default route that is down and one without a gateway give no router.
        {routeHeader + "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n" +
             "eth1\t00000000\t0100000A\t0002\t0\t0\t50\t00000000\t0\t0\t0\n" +
             "tun0\t00000000\t00000000\t0001\t0\t0\t10\t00000000\t0\t0\t0\n",
         std::nullopt},
        {routeHeader + "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n" +
             "eth0\t00000000\t0100000A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
         "10.0.0.1"},
        {routeHeader + "eth0\t00000000\tZZZZ\t0003\t0\t0\t100\t00000000\t0\t0\t0\n", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(NetworkFacts::parseDefaultRouter(c.table), c.router) << c.table;
}

TEST(NetworkFacts, ReadTakesTheResolversOwnServersOverItsStub) {
    const platform::testing::TemporaryHome temporary;
    const auto root = temporary.path();

    auto facts = NetworkFacts::read(root);
    EXPECT_EQ(facts.router, std::nullopt);
    EXPECT_TRUE(facts.dnsServers.empty());

    writeFixtureFile(root / "proc/net/route",
                     routeHeader + "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n");
    writeFixtureFile(root / "etc/resolv.conf", "nameserver 127.0.0.53\noptions edns0\n");
    facts = NetworkFacts::read(root);
    EXPECT_EQ(facts.router, "192.168.1.1");
    EXPECT_EQ(facts.dnsServers, std::vector<std::string>{"127.0.0.53"});

    writeFixtureFile(root / "run/systemd/resolve/resolv.conf", "nameserver 192.168.1.1\nnameserver 8.8.8.8\n");
    EXPECT_EQ(NetworkFacts::read(root).dnsServers, (std::vector<std::string>{"192.168.1.1", "8.8.8.8"}));
}

TEST(NetworkFacts, LiveInterfacesAreUpIPv4AndNeverLoopback) {
    for (const auto& entry : NetworkFacts::read().addresses) {
        EXPECT_FALSE(entry.interface.empty());
        EXPECT_FALSE(entry.address.starts_with("127.")) << entry.interface;
        EXPECT_EQ(std::count(entry.address.begin(), entry.address.end(), '.'), 3) << entry.address;
    }
}

TEST(NetworkFacts, EqualityIgnoresInterfaceNamesButNotOrder) {
    const NetworkFacts facts{{{"eth0", "10.0.0.2"}}, "10.0.0.1", {"1.1.1.1", "8.8.8.8"}};
    EXPECT_EQ(facts, (NetworkFacts{{{"wlan0", "10.0.0.2"}}, "10.0.0.1", {"1.1.1.1", "8.8.8.8"}}));
    EXPECT_NE(facts, (NetworkFacts{{{"eth0", "10.0.0.2"}}, "10.0.0.1", {"8.8.8.8", "1.1.1.1"}}));
    EXPECT_NE(facts, (NetworkFacts{{{"eth0", "10.0.0.3"}}, "10.0.0.1", {"1.1.1.1", "8.8.8.8"}}));
    EXPECT_NE(facts, (NetworkFacts{{{"eth0", "10.0.0.2"}}, std::nullopt, {"1.1.1.1", "8.8.8.8"}}));
    EXPECT_NE(facts, (NetworkFacts{{{"eth0", "10.0.0.2"}, {"eth0", "10.0.0.4"}}, "10.0.0.1", {"1.1.1.1", "8.8.8.8"}}));
}

TEST(DNSCache, FlushRunsTheResolversCommandThroughPkexecAndReadsItsOutcome) {
    const platform::testing::TemporaryHome temporary;
    const auto bin = temporary.path() / "bin";
    const auto calls = temporary.path() / "calls";
    const auto resolvectl = pellory::testing::writeTool(bin, "resolvectl", "exit 0\n");
    // A machine where systemd-resolved runs: its own resolv.conf is there.
    const auto root = temporary.path() / "root";
    platform::testing::writeFixtureFile(root / "run" / "systemd" / "resolve" / "resolv.conf",
                                        "nameserver 127.0.0.53\n");
    const std::string record = "echo \"$*\" > '" + calls.string() + "'\n";
    using Notes = std::vector<std::pair<std::string, std::string>>;

    struct Case {
        std::string name;
        std::string pkexecBody;
        DNSCache::Result result;
        Notes notes;
    };
    const std::vector<Case> cases = {
        {"flushed", record + "exec \"$@\"\n", DNSCache::Flushed{}, {{"network", "DNS cache flushed"}}},
        {"cancelled",
         record + "echo 'Error executing command as another user: Request dismissed' >&2\nexit 126\n",
         DNSCache::Cancelled{},
         {{"network", "DNS flush cancelled at the password prompt"}}},
        {"failed",
         record + "printf '  Failed to flush caches: Unit dbus-org.freedesktop.resolve1.service not found.\\n' "
                  ">&2\nexit 1\n",
         DNSCache::Failed{"Failed to flush caches: Unit dbus-org.freedesktop.resolve1.service not found."},
         {{"network",
           "DNS flush failed: Failed to flush caches: Unit dbus-org.freedesktop.resolve1.service not "
           "found."}}},
        {"silent failure", record + "exit 3\n", DNSCache::Failed{""}, {{"network", "DNS flush failed: "}}},
    };
    for (const auto& c : cases) {
        const auto pkexec = pellory::testing::writeTool(bin, "pkexec-" + c.name, c.pkexecBody);
        pellory::testing::NoteRecorder recorder;
        EXPECT_EQ(platform::testing::offMainThread(
                      [&] { return DNSCache::flush(recorder.sink(), pkexec, resolvectl, root); }),
                  c.result)
            << c.name;
        EXPECT_EQ(recorder.notes, c.notes) << c.name;
        EXPECT_EQ(platform::testing::readFixtureFile(calls), resolvectl.string() + " flush-caches\n") << c.name;
    }

    // Without systemd-resolved running, or without its tool, there is no cache: nothing runs.
    fs::remove(calls);
    pellory::testing::NoteRecorder recorder;
    EXPECT_EQ(platform::testing::offMainThread([&] {
                  return DNSCache::flush(recorder.sink(), bin / "pkexec-flushed", bin / "no-resolvectl", root);
              }),
              DNSCache::Result(DNSCache::NoCache{}));
    EXPECT_EQ(platform::testing::offMainThread([&] {
                  return DNSCache::flush(recorder.sink(), bin / "pkexec-flushed", resolvectl,
                                         temporary.path() / "bare");
              }),
              DNSCache::Result(DNSCache::NoCache{}));
    EXPECT_FALSE(fs::exists(calls));
    EXPECT_TRUE(DNSCache::hasCache(root, resolvectl));
    EXPECT_FALSE(DNSCache::hasCache(temporary.path() / "bare", resolvectl));
    // Without pkexec nothing runs and its package is named.
    EXPECT_EQ(
        platform::testing::offMainThread(
            [&] { return DNSCache::flush(recorder.sink(), bin / "pkexec", resolvectl, root); }),
        DNSCache::Result(DNSCache::Failed{"pkexec is not on this computer. The Debian package pkexec provides it."}));
    EXPECT_TRUE(recorder.notes.empty());
    EXPECT_EQ(std::string(DNSCache::command), "resolvectl flush-caches");
}

}  // namespace
}  // namespace pellory
