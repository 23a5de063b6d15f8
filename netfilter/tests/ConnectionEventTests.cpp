// The hook's records as the filter reads them, and the flows they become.
#include <gtest/gtest.h>

#include <linux/types.h>
#include <sys/sysmacros.h>

#include <cstring>
#include <optional>

#include "PlatformKit/net/ConnectionHook.h"
#include "netfilter/FilterProvider.h"

extern "C" {
#include "PlatformKit/net/bpf/ConnectionEvents.h"
}

namespace pellory::net {
namespace {

using platform::net::ConnectionEvent;

std::vector<std::uint8_t> recordOf(const pellory_connection_event& raw) {
    std::vector<std::uint8_t> bytes(sizeof raw);
    std::memcpy(bytes.data(), &raw, sizeof raw);
    return bytes;
}

pellory_connection_event rawEvent(__u16 family, std::initializer_list<std::uint8_t> local,
                                  std::initializer_list<std::uint8_t> remote) {
    pellory_connection_event raw{};
    raw.tgid = 400;
    raw.pid = 401;
    raw.uid = 1000;
    raw.family = family;
    raw.protocol = 6;
    raw.local_port = 50000;
    raw.remote_port = 443;
    std::copy(local.begin(), local.end(), raw.local);
    std::copy(remote.begin(), remote.end(), raw.remote);
    std::strcpy(raw.comm, "curl");
    return raw;
}

TEST(ConnectionEvent, RecordsReadWithTheirAddressesInTheirUsualForm) {
    struct Case {
        const char* what;
        pellory_connection_event raw;
        std::string local, remote;
        bool isIPv6;
    };
    const std::initializer_list<std::uint8_t> none{};
    const Case cases[] = {
        {"IPv4", rawEvent(2, {127, 0, 0, 1}, {93, 184, 216, 34}), "127.0.0.1", "93.184.216.34", false},
        {"IPv4 bytes of one, two and three digits", rawEvent(2, {10, 0, 255, 9}, {255, 255, 255, 255}), "10.0.255.9",
         "255.255.255.255", false},
        {"IPv6", rawEvent(10, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, {0x20, 0x01, 0x0d, 0xb8}), "::1",
         "2001:db8::", true},
        {"IPv4 on an IPv6 socket", rawEvent(10, none, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 0, 0, 7}),
         "::", "10.0.0.7", false},
    };
    for (const auto& c : cases) {
        const auto event = platform::net::decodeConnectionEvent(recordOf(c.raw));
        ASSERT_TRUE(event) << c.what;
        EXPECT_EQ(event->localAddress, c.local) << c.what;
        EXPECT_EQ(event->remoteAddress, c.remote) << c.what;
        EXPECT_EQ(event->isIPv6, c.isIPv6) << c.what;
        EXPECT_EQ(event->pid, 400) << c.what;
        EXPECT_EQ(event->thread, 401) << c.what;
        EXPECT_EQ(event->command, "curl") << c.what;
    }
    auto unbound = rawEvent(2, none, {1, 1, 1, 1});
    unbound.local_port = 0;
    EXPECT_EQ(platform::net::decodeConnectionEvent(recordOf(unbound))->localAddress, "");
    EXPECT_EQ(platform::net::decodeConnectionEvent(std::vector<std::uint8_t>(10)), std::nullopt);
}

// A mark left unread would be alike for every program the pid ever runs, so it is no mark. A read
// one carries the start on both of the kernel's clocks.
TEST(ConnectionEvent, OnlyARecordWhoseProcessWasReadCarriesItsMark) {
    struct Case {
        const char* what;
        __u64 started, inode;
        std::optional<platform::net::ProcessMark> mark;
    };
    const Case cases[] = {
        {"read", 5'000, 77, platform::net::ProcessMark{5'000, 77, 0x00800001, 9'000}},
        {"no program file", 5'000, 0, std::nullopt},
        {"no start", 0, 77, std::nullopt},
    };
    for (const auto& c : cases) {
        auto raw = rawEvent(2, {127, 0, 0, 1}, {1, 1, 1, 1});
        raw.started = c.started;
        raw.exe_inode = c.inode;
        raw.exe_device = 0x00800001;
        raw.started_boot = 9'000;
        raw.changes = 12;
        const auto event = platform::net::decodeConnectionEvent(recordOf(raw));
        EXPECT_EQ(event->process, c.mark) << c.what;
        EXPECT_EQ(event->processChanges, 12u) << c.what << ": the count of changes to its pid as it connected";
    }
}

// A process's first event carries its program's path as the kernel walked it, from the file up.
TEST(ConnectionEvent, AProgramPathIsReadFromAWholeWalkOnly) {
    struct Case {
        const char* what;
        std::string names;  // as the kernel writes them, each ended by a NUL
        __u32 complete;
        __u64 inode;
        std::string path;
    };
    using namespace std::string_literals;
    const Case cases[] = {
        {"a whole walk", "bash\0bin\0usr\0"s, 1, 77, "/usr/bin/bash"},
        {"a name with spaces", "my tool\0opt\0"s, 1, 77, "/opt/my tool"},
        {"a walk that stopped short", "bash\0bin\0"s, 0, 77, ""},
        {"a name that is none", "bash\0..\0usr\0"s, 1, 77, ""},
        {"an empty name", "bash\0\0usr\0"s, 1, 77, ""},
        {"names cut off", "bash\0bi"s, 1, 77, ""},
        {"no mark", "bash\0bin\0usr\0"s, 1, 0, ""},
    };
    for (const auto& c : cases) {
        pellory_connection_record raw{};
        raw.event = rawEvent(2, {127, 0, 0, 1}, {1, 1, 1, 1});
        raw.event.started = 5'000;
        raw.event.exe_inode = c.inode;
        raw.path.complete = c.complete;
        raw.path.length = static_cast<__u32>(c.names.size());
        std::memcpy(raw.path.names, c.names.data(), c.names.size());
        std::vector<std::uint8_t> bytes(sizeof raw);
        std::memcpy(bytes.data(), &raw, sizeof raw);
        const auto event = platform::net::decodeConnectionEvent(bytes);
        ASSERT_TRUE(event) << c.what;
        EXPECT_EQ(event->programPath, c.path) << c.what;
        EXPECT_EQ(event->pid, 400) << c.what;
    }
    // A record of the event alone has none.
    auto plain = rawEvent(2, {127, 0, 0, 1}, {1, 1, 1, 1});
    plain.started = 5'000;
    plain.exe_inode = 77;
    EXPECT_EQ(platform::net::decodeConnectionEvent(recordOf(plain))->programPath, "");
}

TEST(ConnectionEvent, TheUnifiedHierarchyIsFoundInTheMountsTable) {
    EXPECT_EQ(platform::net::unifiedCgroupRoot("cgroup /sys/fs/cgroup/cpu cgroup rw 0 0\n"
                                               "cgroup2 /sys/fs/cgroup/unified cgroup2 rw 0 0\n"),
              std::filesystem::path("/sys/fs/cgroup/unified"));
    EXPECT_EQ(platform::net::unifiedCgroupRoot("cgroup2 /sys/fs/cgroup cgroup2 rw,nosuid 0 0\n"),
              std::filesystem::path("/sys/fs/cgroup"));
    EXPECT_EQ(platform::net::unifiedCgroupRoot("proc /proc proc rw 0 0\ncgroup /sys/fs/cgroup/cpu cgroup rw 0 0\n"),
              std::nullopt);
    // The kernel escapes what would break the table's columns.
    EXPECT_EQ(platform::net::unifiedCgroupRoot("none /run/my\\040cgroups\\011v2\\134x cgroup2 rw 0 0\n"),
              std::filesystem::path("/run/my cgroups\tv2\\x"));
    // What the kernel leaves unescaped is part of the name.
    EXPECT_EQ(platform::net::unifiedCgroupRoot("none /run/cg\r\f cgroup2 rw 0 0\n"),
              std::filesystem::path("/run/cg\r\f"));
}

TEST(ConnectionEvent, MountFieldsLoseOnlyTheKernelsEscapes) {
    const std::pair<std::string_view, std::string> cases[] = {
        {"/plain", "/plain"},
        {"/a\\040b", "/a b"},
        {"/line\\012break", "/line\nbreak"},
        {"/back\\134slash", "/back\\slash"},
        {"/short\\04", "/short\\04"},          // too few digits
        {"/not\\089octal", "/not\\089octal"},  // 8 is no octal digit
        {"/nul\\000", "/nul\\000"},            // the kernel never writes one
        {"/end\\", "/end\\"},
        {"\\040\\040", "  "},
    };
    for (const auto& [field, expected] : cases) EXPECT_EQ(platform::net::unescapedMountField(field), expected) << field;
}

TEST(ConnectionEvent, AnEventBecomesAFlowThatKeepsTheShortNameForAnOwnerGoneSinceThen) {
    ConnectionEvent event;
    event.pid = 77;
    event.uid = 1000;
    event.protocol = 17;
    event.remoteAddress = "10.0.0.1";
    event.remotePort = 53;
    event.command = "resolver";
    const SocketFlow flow = FilterProvider::flowOf(event);
    EXPECT_EQ(flow, (SocketFlow{77, std::nullopt, FlowEndpoint{"10.0.0.1", 53}, std::nullopt, 17, 1000u, "resolver"}));

    FlowRing ring([](std::int32_t pid) { return Identity::Result{pid}; });
    ring.record(flow);
    const auto records = ring.since(0).flows;
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].processName, "resolver");
    EXPECT_TRUE(records[0].isUDP);
}

// A mark numbers its program's device as the kernel does; stat numbers it otherwise once the
// minor passes 255.
TEST(ConnectionEvent, AStatDeviceNumberReadsInTheKernelsNumbering) {
    struct Case {
        unsigned major, minor;
    };
    for (const auto c : {Case{8, 1}, Case{0, 27}, Case{259, 3}, Case{253, 300}, Case{4095, 0xFFFFF}})
        EXPECT_EQ(platform::net::kernelDeviceNumber(makedev(c.major, c.minor)), (c.major << 20) | c.minor)
            << c.major << ":" << c.minor;
}

}  // namespace
}  // namespace pellory::net
