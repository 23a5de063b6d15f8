#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>

#include "PlatformKit/net/KernelSockets.h"
#include "PlatformKit/testing/TemporaryHome.h"
#include "netshared/SocketTable.h"

namespace pellory::net {
namespace {

namespace fs = std::filesystem;
using platform::net::KernelSocketKinds;

constexpr std::int64_t bootTime = 1'700'000'000;

// The kernel's text form of an address: 32-bit words in host order.
std::string procHex(const std::string& address, std::uint16_t port) {
    auto bytes = *Endpoint::octets(address);
    std::string hex;
    char word[16];
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        std::uint32_t value = 0;
        std::memcpy(&value, bytes.data() + i, 4);
        std::snprintf(word, sizeof word, "%08X", value);
        hex += word;
    }
    std::snprintf(word, sizeof word, ":%04X", port);
    return hex + word;
}

struct Socket {
    std::string table;  // tcp, tcp6, udp, udp6
    std::string local;
    std::uint16_t localPort;
    std::string remote;
    std::uint16_t remotePort;
    int state;  // 1 established, 10 listen, 7 close
    std::uint64_t inode;
};

struct FakeProcess {
    int pid;
    std::uint32_t uid = 1000;
    std::string comm;
    std::string argv0;
    std::string exe;
    std::vector<std::uint64_t> inodes;  // descriptors 3, 4, …
    bool gone = false;                  // exited between the descriptor walk and the reads
    int parent = 1;
};

class ProcFixture {
public:
    explicit ProcFixture(const fs::path& root) : root_(root) {
        fs::create_directories(root_ / "proc" / "net");
        write("proc/stat", "cpu 1 2 3\nbtime " + std::to_string(bootTime) + "\n");
    }

    void add(const Socket& socket) {
        auto& text = tables_[socket.table];
        const bool six = socket.table.ends_with('6');
        char line[400];
        std::snprintf(
            line, sizeof line, "%4d: %s %s %02X 00000000:00000000 00:00000000 00000000  1000        0 %llu 1 0\n",
            count_++, procHex(socket.local, socket.localPort).c_str(),
            procHex(socket.remote.empty() ? (six ? "::" : "0.0.0.0") : socket.remote, socket.remotePort).c_str(),
            socket.state, static_cast<unsigned long long>(socket.inode));
        text += line;
    }

    void add(const FakeProcess& process) {
        const std::string folder = "proc/" + std::to_string(process.pid);
        fs::create_directories(root_ / folder / "fd");
        int descriptor = 3;
        for (auto inode : process.inodes)
            fs::create_symlink("socket:[" + std::to_string(inode) + "]",
                               root_ / folder / "fd" / std::to_string(descriptor++));
        fs::create_symlink("/dev/null", root_ / folder / "fd" / "0");
        if (process.gone) return;
        write(folder + "/comm", process.comm + "\n");
        write(folder + "/cmdline", process.argv0 + std::string("\0--flag\0", 8));
        write(folder + "/status", "Name:\t" + process.comm + "\nPPid:\t" + std::to_string(process.parent) + "\nUid:\t" +
                                      std::to_string(process.uid) + "\t" + std::to_string(process.uid) + "\t0\t0\n");
        std::string stat = std::to_string(process.pid) + " (" + process.comm + ") S " + std::to_string(process.parent);
        for (int field = 5; field <= 21; ++field) stat += " 0";
        stat += " " + std::to_string(100 * process.pid) + " 0 0\n";  // starttime: pid seconds after boot at 100 Hz
        write(folder + "/stat", stat);
        if (!process.exe.empty()) fs::create_symlink(process.exe, root_ / folder / "exe");
    }

    void finish() {
        for (const char* table : {"tcp", "tcp6", "udp", "udp6"})
            write(std::string("proc/net/") + table,
                  "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n" +
                      tables_[table]);
    }

    SocketTable::Source source() const { return {root_, false, 1000}; }

private:
    void write(const std::string& relative, const std::string& text) {
        std::ofstream(root_ / relative, std::ios::binary) << text;
    }
    fs::path root_;
    std::map<std::string, std::string> tables_;
    int count_ = 0;
};

class SocketTableFixture : public ::testing::Test {
protected:
    platform::testing::TemporaryHome home;
    ProcFixture proc{home.path() / "root"};
};

const std::set<FlowState> connections{FlowState::established, FlowState::datagram};

TEST_F(SocketTableFixture, JoinsSocketsToTheUsersProcessesByInode) {
    // Many processes with an IPv4 and an IPv6 connection each.
    for (int i = 0; i < 60; ++i) {
        const int pid = 1000 + i;
        const auto a = static_cast<std::uint64_t>(10000 + 2 * i), b = a + 1;
        proc.add(Socket{"tcp", "10.0.0.2", static_cast<std::uint16_t>(40000 + i), "192.0.2.1", 443, 1, a});
        proc.add(Socket{"tcp6", "2001:db8::2", static_cast<std::uint16_t>(40000 + i), "2001:db8::1", 443, 1, b});
        proc.add(
            FakeProcess{pid, 1000, "worker", "/opt/tools/worker-" + std::to_string(i), "/opt/tools/worker", {a, b}});
    }
    proc.finish();
    auto scan = SocketTable::scan(std::nullopt, connections, proc.source());
    ASSERT_EQ(scan.size(), 60u);
    const auto& [process, entries] =
        scan.front().first.pid == 1000
            ? scan.front()
            : *std::find_if(scan.begin(), scan.end(), [](const auto& p) { return p.first.pid == 1000; });
    EXPECT_EQ(process.name, "worker");
    EXPECT_EQ(process.preferredName, "worker-0");
    EXPECT_EQ(process.executablePath, "/opt/tools/worker");
    EXPECT_EQ(process.startedAt, static_cast<double>(bootTime + 1000));
    EXPECT_EQ(process.parentPID, 1);
    EXPECT_EQ(process.parentName, std::nullopt);  // pid 1 is not in the fixture
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0],
              (SocketTable::Entry{{"10.0.0.2", 40000, false}, {"192.0.2.1", 443, false}, FlowState::established}));
    EXPECT_EQ(entries[1],
              (SocketTable::Entry{{"2001:db8::2", 40000, true}, {"2001:db8::1", 443, true}, FlowState::established}));
}

TEST_F(SocketTableFixture, LeavesOutWhatIsNotWantedOrNotTheUsers) {
    proc.add(Socket{"tcp", "0.0.0.0", 8080, "", 0, 10, 1});                           // listening
    proc.add(Socket{"udp", "0.0.0.0", 5353, "", 0, 7, 2});                            // unconnected UDP
    proc.add(Socket{"udp6", "::", 5353, "::", 0, 7, 3});                              // unconnected UDP
    proc.add(Socket{"udp", "10.0.0.2", 5000, "192.0.2.53", 53, 1, 4});                // connected UDP
    proc.add(Socket{"tcp6", "::ffff:10.0.0.2", 5001, "::ffff:192.0.2.7", 80, 1, 5});  // dual stack
    proc.add(Socket{"tcp", "10.0.0.2", 5002, "192.0.2.8", 80, 6, 6});                 // TIME_WAIT
    proc.add(Socket{"tcp", "10.0.0.2", 5003, "192.0.2.9", 22, 1, 7});
    proc.add(FakeProcess{200, 1000, "server", "server", "/usr/bin/server", {1}});
    proc.add(FakeProcess{201, 1000, "client", "/usr/bin/client", "/usr/bin/client", {2, 3, 4, 5, 6, 4}, false, 200});
    proc.add(FakeProcess{202, 0, "rootd", "rootd", "/usr/sbin/rootd", {7}});       // another user
    proc.add(FakeProcess{203, 1000, "gone", "gone", "/usr/bin/gone", {7}, true});  // exits mid-scan
    proc.add(FakeProcess{204, 1000, "self", "self", "/usr/bin/self", {7}});
    proc.finish();

    auto scan = SocketTable::scan(204, connections, proc.source());
    ASSERT_EQ(scan.size(), 1u);
    EXPECT_EQ(scan[0].first.pid, 201);
    EXPECT_EQ(scan[0].first.parentName, "server");
    EXPECT_THAT(scan[0].second,
                ::testing::UnorderedElementsAre(
                    SocketTable::Entry{{"10.0.0.2", 5000, false}, {"192.0.2.53", 53, false}, FlowState::datagram},
                    SocketTable::Entry{
                        {"::ffff:10.0.0.2", 5001, true}, {"::ffff:192.0.2.7", 80, true}, FlowState::established}));

    auto listening = SocketTable::scan(std::nullopt, {FlowState::listening}, proc.source());
    ASSERT_EQ(listening.size(), 1u);
    EXPECT_EQ(listening[0].second,
              (std::vector<SocketTable::Entry>{{{"0.0.0.0", 8080, false}, {"", 0, false}, FlowState::listening}}));

    EXPECT_TRUE(SocketTable::scan(std::nullopt, {}, proc.source()).empty());
    // As root, every readable process counts; the one that exited still drops out.
    auto everyone = proc.source();
    everyone.allUsers = true;
    auto all = SocketTable::scan(204, connections, everyone);
    std::set<std::int32_t> pids;
    for (const auto& [process, entries] : all) pids.insert(process.pid);
    EXPECT_EQ(pids, (std::set<std::int32_t>{201, 202}));
    // One process's sockets, without the user check.
    EXPECT_EQ(SocketTable::sockets(202, connections, proc.source()).size(), 1u);
    EXPECT_EQ(SocketTable::visibility(proc.source()), (SocketTable::Visibility{3, 1, 1}));
    EXPECT_EQ(SocketTable::preferredName(201, proc.source()), "client");
    EXPECT_EQ(SocketTable::preferredName(203, proc.source()), std::nullopt);
}

TEST_F(SocketTableFixture, ReadsWholeTablesOfAnySize) {
    // Over a megabyte of rows; the process owns only the last one.
    for (int i = 0; i < 9000; ++i)
        proc.add(Socket{"tcp6", "2001:db8::2", static_cast<std::uint16_t>(1 + i), "2001:db8::1", 443, 1,
                        static_cast<std::uint64_t>(50000 + i)});
    proc.add(FakeProcess{300, 1000, "late", "late", "/usr/bin/late", {58999}});
    proc.finish();
    auto scan = SocketTable::scan(std::nullopt, connections, proc.source());
    ASSERT_EQ(scan.size(), 1u);
    EXPECT_EQ(scan[0].second.at(0).local.port, 9000);
}

TEST(ProcNetLine, MalformedRowsAreSkipped) {
    const KernelSocketKinds all{true, true, true};
    const std::string good =
        "   0: 0100007F:1F90 0200007F:0050 01 00000000:00000000 00:00000000 00000000  1000 0 777 1";
    auto parsed = platform::net::parseProcNetLine(good, false, false, all);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->localAddress, "127.0.0.1");
    EXPECT_EQ(parsed->localPort, 8080);
    EXPECT_EQ(parsed->remoteAddress, "127.0.0.2");
    EXPECT_EQ(parsed->remotePort, 80);
    EXPECT_EQ(parsed->inode, 777u);
    EXPECT_EQ(parsed->uid, 1000u);
    const std::string_view bad[] = {
        "",
        "sl local",
        "   0 0100007F:1F90 0200007F:0050 01 0:0 0:0 0 1000 0 777",
        "   0: 0100007G:1F90 0200007F:0050 01 0:0 0:0 0 1000 0 777",
        "   0: 0100007F:1F90 0200007F 01 0:0 0:0 0 1000 0 777",
        "   0: 0100007F:1F9000 0200007F:0050 01 0:0 0:0 0 1000 0 777",
        "   0: 0100007F:1F90 0200007F:0050 01 0:0 0:0 0 -1 0 777",
        "   0: 0100007F:1F90 0200007F:0050 01 0:0 0:0 0 1000 0 x",
        "   0: 0100007F:1F90 0200007F:0050 0B 0:0 0:0 0 1000 0 777",
    };
    for (auto line : bad) EXPECT_FALSE(platform::net::parseProcNetLine(line, false, false, all)) << line;
    EXPECT_FALSE(platform::net::parseProcNetLine(good, true, false, all));  // an IPv4 field in an IPv6 table
    EXPECT_FALSE(platform::net::parseProcNetLine(good, false, false, {false, true, true}));
}

TEST(ProcessStatus, ReadsEffectiveUidAndParent) {
    EXPECT_EQ(platform::net::parseProcessStatus("Name:\tx\nPPid:\t12\nUid:\t1000\t0\t0\t0\n"),
              (platform::net::ProcessStatus{0, 12}));
    EXPECT_FALSE(platform::net::parseProcessStatus("Name:\tx\nUid:\t1000\t0\t0\t0\n"));
    EXPECT_FALSE(platform::net::parseProcessStatus("PPid:\t1\nUid:\tx\n"));
}

// The live kernel: this process's own loopback connection, through both readers.
TEST(LiveSocketTable, FindsThisProcessesLoopbackConnectionThroughBothReaders) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const int server = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(server, 0);
    const std::uint16_t port = ntohs(address.sin_port);

    for (bool useSockDiag : {true, false}) {
        SocketTable::Source source;
        source.useSockDiag = useSockDiag;
        auto scan = SocketTable::scan(std::nullopt, {FlowState::established, FlowState::listening}, source);
        auto mine = std::find_if(scan.begin(), scan.end(), [](const auto& p) { return p.first.pid == ::getpid(); });
        ASSERT_NE(mine, scan.end()) << useSockDiag;
        const auto& entries = mine->second;
        auto has = [&](const SocketTable::Entry& entry) {
            return std::find(entries.begin(), entries.end(), entry) != entries.end();
        };
        EXPECT_TRUE(has({{"127.0.0.1", port, false}, {"", 0, false}, FlowState::listening})) << useSockDiag;
        std::size_t toServer = std::count_if(entries.begin(), entries.end(), [&](const auto& e) {
            return e.state == FlowState::established && e.remote.port == port && e.remote.address == "127.0.0.1";
        });
        EXPECT_EQ(toServer, 1u) << useSockDiag;
        EXPECT_GT(mine->first.startedAt, 0);
        EXPECT_FALSE(mine->first.executablePath.empty());
        // Excluding this process leaves it out.
        auto without = SocketTable::scan(::getpid(), {FlowState::established}, source);
        EXPECT_TRUE(
            std::none_of(without.begin(), without.end(), [](const auto& p) { return p.first.pid == ::getpid(); }));
    }
    ::close(server);
    ::close(client);
    ::close(listener);
}

}  // namespace
}  // namespace pellory::net
