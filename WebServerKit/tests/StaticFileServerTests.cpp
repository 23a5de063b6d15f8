#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CoreKit/logs/DiagnosticLog.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/dispatch/WaitingMainQueueDriver.h"
#include "WebServerKit/StaticFileServer.h"
#include "WebServerKit/tests/LoopbackClient.h"
#include "WebServerKit/tests/SiteFixture.h"

namespace pellory {
namespace {

namespace fs = std::filesystem;
using testing::LoopbackClient;
using namespace std::chrono_literals;

std::string request(const std::string& line, const std::string& host = "127.0.0.1") {
    return line + "\r\nHost: " + host + "\r\nUser-Agent: test\r\n\r\n";
}

std::string statusOf(const std::optional<std::string>& response) {
    if (!response) return "<no answer>";
    if (response->empty()) return "<closed>";
    const auto end = response->find("\r\n");
    return response->substr(0, end);
}

std::string bodyOf(const std::string& response) {
    const auto end = response.find("\r\n\r\n");
    return end == std::string::npos ? "" : response.substr(end + 4);
}

class StaticFileServerTests : public ::testing::Test {
protected:
    void SetUp() override { platform::mainQueue().setDriver(wake_); }
    void TearDown() override {
        server_.reset();
        platform::mainQueue().setDriver(nullptr);
    }

    StaticFileServer& server(StaticFileServer::Limits limits = {}) {
        if (!server_) server_ = std::make_unique<StaticFileServer>(&log_, limits);
        return *server_;
    }

    // Runs the main queue until `done` holds; false past a generous bound.
    bool runUntil(const std::function<bool()>& done) { return wake_->runUntil(done, 20'000ms); }

    static std::string messageOf(const StaticFileServer::State& state) {
        const auto* failed = std::get_if<StaticFileServer::Failed>(&state);
        return failed ? failed->message : "";
    }

    // Starts on a free port and waits for the listener; a port taken meanwhile is tried again.
    std::uint16_t startServing(const fs::path& folder, bool onNetwork = false) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            const std::uint16_t port = testing::unusedPort();
            const std::string before = messageOf(server().state());
            server().start(folder, port, onNetwork);
            if (!runUntil([&] { return server().isRunning() || messageOf(server().state()) != before; })) break;
            if (server().isRunning()) return port;
        }
        ADD_FAILURE() << "the server did not start";
        return 0;
    }

    std::string notes() {
        log_.flush();
        return log_.contents();
    }

    platform::ManualMainLoop main_;
    std::shared_ptr<platform::WaitingMainQueueDriver> wake_ = std::make_shared<platform::WaitingMainQueueDriver>();
    testing::SiteFixture site_;
    platform::testing::TemporaryHome logHome_;
    DiagnosticLog log_{logHome_.path() / "log"};
    std::unique_ptr<StaticFileServer> server_;
};

TEST_F(StaticFileServerTests, ServesAndCountsEveryAnsweredRequestUntilStopped) {
    int changes = 0;
    platform::ScopedConnection watch = server().changed.connect([&] { ++changes; });
    const std::uint16_t port = startServing(site_.root());
    EXPECT_EQ(server().state(), StaticFileServer::State(StaticFileServer::Running{port}));
    EXPECT_EQ(server().url(), "http://127.0.0.1:" + std::to_string(port) + "/");
    EXPECT_EQ(server().networkURL(), std::nullopt);
    EXPECT_NE(notes().find("[serve] serving site on " + std::to_string(port)), std::string::npos);

    EXPECT_EQ(LoopbackClient(port).exchange(request("GET /hello.txt HTTP/1.1")),
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 5\r\n"
              "Cache-Control: no-store\r\nConnection: close\r\n\r\nhello");
    EXPECT_EQ(LoopbackClient(port).exchange(request("HEAD /hello.txt HTTP/1.1")),
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 5\r\n"
              "Cache-Control: no-store\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(statusOf(LoopbackClient(port).exchange(request("POST /hello.txt HTTP/1.1"))),
              "HTTP/1.1 405 Method Not Allowed");
    EXPECT_TRUE(runUntil([&] { return server().requestCount() == 3; }));

    changes = 0;
    server().stop();
    EXPECT_EQ(server().state(), StaticFileServer::State(StaticFileServer::Stopped{}));
    EXPECT_EQ(server().requestCount(), 0);
    EXPECT_EQ(server().url(), std::nullopt);
    EXPECT_EQ(changes, 2);
    // The listener closes on its own thread: a client that still gets in is served nothing.
    LoopbackClient late(port);
    if (late.connected()) {
        const std::string status = statusOf(late.exchange(request("GET /hello.txt HTTP/1.1")));
        EXPECT_TRUE(status == "<closed>" || status == "HTTP/1.1 400 Bad Request") << status;
    }
    server().stop();
    EXPECT_EQ(changes, 2);
}

// The same hostile table as the resolver's, over the wire: nothing outside is ever sent.
TEST_F(StaticFileServerTests, NoPathOverHTTPReachesOutsideTheFolder) {
    const std::uint16_t port = startServing(site_.root());
    struct Case {
        std::string path;
        std::string status;
    };
    const std::vector<Case> cases = {
        {"/../secret.txt", "403 Forbidden"},
        {"/sub/../../secret.txt", "403 Forbidden"},
        {"/%2e%2e/secret.txt", "403 Forbidden"},
        {"/%2E%2E%2Fsecret.txt", "403 Forbidden"},
        {"//../secret.txt", "403 Forbidden"},
        {"//host/../../secret.txt", "403 Forbidden"},
        {"/..\\..\\secret.txt", "404 Not Found"},
        {"/..%5c..%5csecret.txt", "404 Not Found"},
        {"/%00", "403 Forbidden"},
        {"/hello.txt%00.png", "403 Forbidden"},
        {"/%zz", "403 Forbidden"},
        {"/%c0%ae%c0%ae/secret.txt", "404 Not Found"},
        {"/%e0%80%ae%e0%80%ae/secret.txt", "404 Not Found"},
        {"/index-out/", "403 Forbidden"},
        {"/index-in/", "200 OK"},
        {"/caf%E9.txt", "200 OK"},
        {"/link-out", "403 Forbidden"},
        {"/dirlink-out/secret.txt", "403 Forbidden"},
        {"/../site2/secret.txt", "403 Forbidden"},
        {"/quote%22name.txt", "200 OK"},
        {"/new%0Aline.txt", "200 OK"},
        {"/sub/../hello.txt", "200 OK"},
    };
    std::size_t refused = 0;
    for (const auto& c : cases) {
        const auto response = LoopbackClient(port).exchange(request("GET " + c.path + " HTTP/1.1"));
        EXPECT_EQ(statusOf(response), "HTTP/1.1 " + c.status) << c.path;
        ASSERT_TRUE(response);
        EXPECT_EQ(response->find("outside\r"), std::string::npos) << c.path;
        EXPECT_EQ(bodyOf(*response).find("sibling"), std::string::npos) << c.path;
        EXPECT_NE(bodyOf(*response), "outside") << c.path;
        if (c.status.starts_with("403")) ++refused;
    }
    const std::string log = notes();
    std::size_t noted = 0;
    for (auto at = log.find("refused a path that left the folder"); at != std::string::npos;
         at = log.find("refused a path that left the folder", at + 1))
        ++noted;
    EXPECT_EQ(noted, refused);
    EXPECT_EQ(log.find("secret"), std::string::npos);
    // The one refused for its index page says so.
    EXPECT_NE(log.find("refused a path that left the folder: a folder's index.html is a link to a file outside it"),
              std::string::npos)
        << log;

    // A listing asked for with markup in its query links only to its own entries.
    const auto listing = LoopbackClient(port).exchange(request("GET /docs/?\"><a%20href=//evil.example> HTTP/1.1"));
    ASSERT_TRUE(listing);
    EXPECT_EQ(statusOf(listing), "HTTP/1.1 200 OK");
    EXPECT_EQ(listing->find("evil"), std::string::npos);

    // A name that is not UTF-8 is listed with a link that serves it.
    const auto top = LoopbackClient(port).exchange(request("GET / HTTP/1.1"));
    ASSERT_TRUE(top);
    const auto href = top->find("href=\"/caf%");
    ASSERT_NE(href, std::string::npos);
    const std::size_t start = href + 6;
    const auto file = LoopbackClient(port).exchange(
        request("GET " + top->substr(start, top->find('"', start) - start) + " HTTP/1.1"));
    EXPECT_EQ(statusOf(file), "HTTP/1.1 200 OK");
    ASSERT_TRUE(file);
    EXPECT_EQ(bodyOf(*file), "latin");
}

TEST_F(StaticFileServerTests, AnswersOnlyRequestsForItsOwnNames) {
    const std::uint16_t port = startServing(site_.root());
    const std::string line = "GET /hello.txt HTTP/1.1";
    EXPECT_EQ(statusOf(LoopbackClient(port).exchange(request(line, "localhost:" + std::to_string(port)))),
              "HTTP/1.1 200 OK");
    EXPECT_EQ(statusOf(LoopbackClient(port).exchange(request(line, "[::1]"))), "HTTP/1.1 200 OK");
    EXPECT_EQ(statusOf(LoopbackClient(port).exchange(request(line, "rebound.example:" + std::to_string(port)))),
              "HTTP/1.1 421 Misdirected Request");
    EXPECT_EQ(statusOf(LoopbackClient(port).exchange(line + "\r\n\r\n")), "HTTP/1.1 421 Misdirected Request");
}

TEST_F(StaticFileServerTests, StreamsLargeFilesWholeAndHeadNeverReadsThem) {
    const std::string large(24 * 1024 * 1024 + 17, 'q');
    platform::testing::writeFixtureFile(site_.root() / "large.bin", large);
    const std::uint16_t port = startServing(site_.root());

    const auto whole = LoopbackClient(port).exchange(request("GET /large.bin HTTP/1.1"));
    ASSERT_TRUE(whole);
    EXPECT_EQ(statusOf(whole), "HTTP/1.1 200 OK");
    EXPECT_NE(whole->find("Content-Length: " + std::to_string(large.size()) + "\r\n"), std::string::npos);
    EXPECT_TRUE(bodyOf(*whole) == large);

    const auto small = LoopbackClient(port).exchange(request("GET /big.bin HTTP/1.1"));
    ASSERT_TRUE(small);
    EXPECT_TRUE(bodyOf(*small) == site_.big());

    // Bytes this process read from files and sockets: a HEAD of 24 MB reads next to none.
    const auto readSoFar = [] {
        std::ifstream io("/proc/self/io");
        std::string key;
        std::uint64_t value = 0;
        while (io >> key >> value)
            if (key == "rchar:") return value;
        return std::uint64_t{0};
    };
    const std::uint64_t before = readSoFar();
    const auto head = LoopbackClient(port).exchange(request("HEAD /large.bin HTTP/1.1"));
    const std::uint64_t after = readSoFar();
    ASSERT_TRUE(head);
    EXPECT_EQ(bodyOf(*head), "");
    EXPECT_NE(head->find("Content-Length: " + std::to_string(large.size()) + "\r\n"), std::string::npos);
    EXPECT_LT(after - before, 64u * 1024);
}

TEST_F(StaticFileServerTests, ClosesWithoutAnAnswerWhatIsNotARequest) {
    const std::uint16_t port = startServing(site_.root());
    // Not UTF-8: closed, not counted.
    EXPECT_EQ(LoopbackClient(port).exchange(request("GET /\xff\xfe HTTP/1.1")), "");
    // A client that connects and leaves.
    LoopbackClient leaving(port);
    leaving.finishSending();
    EXPECT_EQ(leaving.readToEnd(), "");
    // A head that ends before the version word, then the client stops sending: 400.
    LoopbackClient cut(port);
    cut.send("GET /hello.txt");
    cut.finishSending();
    EXPECT_EQ(statusOf(cut.readToEnd()), "HTTP/1.1 400 Bad Request");
    EXPECT_TRUE(runUntil([&] { return server().requestCount() == 1; }));
    EXPECT_EQ(LoopbackClient(port).exchange(request("GET /missing HTTP/1.1")).value_or("").substr(0, 22),
              "HTTP/1.1 404 Not Found");
    EXPECT_TRUE(runUntil([&] { return server().requestCount() == 2; }));
}

// Bytes after the head (a body, a second request) are read and dropped after the answer, so
// closing never resets the connection under the client before it has read everything.
TEST_F(StaticFileServerTests, AnswersInFullWhenTheClientSendsMoreThanAHead) {
    const std::uint16_t port = startServing(site_.root());
    const std::string body(100'000, 'b');
    const auto posted = LoopbackClient(port).exchange(
        "POST /hello.txt HTTP/1.1\r\nHost: localhost\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
        body);
    ASSERT_TRUE(posted);
    EXPECT_EQ(bodyOf(*posted), "Only GET and HEAD");
    const auto pipelined = LoopbackClient(port).exchange(request("GET /big.bin HTTP/1.1") + request("GET /x HTTP/1.1"));
    ASSERT_TRUE(pipelined);
    EXPECT_TRUE(bodyOf(*pipelined) == site_.big());
}

// The server reads a head up to 8192 bytes; one that has not ended there is refused whole.
TEST_F(StaticFileServerTests, AHeadOverTheReadLimitGets431) {
    const std::uint16_t port = startServing(site_.root());
    const auto withHeader = [](std::size_t length, const std::string& tail = "") {
        return "GET /hello.txt HTTP/1.1\r\nHost: localhost\r\nX-Filler: " + std::string(length, 'f') + tail +
               "\r\n\r\n";
    };
    const std::size_t before = withHeader(0).size() - 4;  // the bytes ahead of the filler
    struct Case {
        std::string request;
        std::string status;
    };
    const std::vector<Case> cases = {
        {withHeader(8000), "HTTP/1.1 200 OK"},
        {withHeader(8192), "HTTP/1.1 431 Request Header Fields Too Large"},
        {withHeader(64 * 1024), "HTTP/1.1 431 Request Header Fields Too Large"},
        // The limit falls inside a two-byte character: still text, still refused.
        {withHeader(8192 - before - 1, "\xc3\xa9"), "HTTP/1.1 431 Request Header Fields Too Large"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(statusOf(LoopbackClient(port).exchange(c.request)), c.status) << c.request.size();
    EXPECT_TRUE(runUntil([&] { return server().requestCount() == 4; }));
}

// sendfile cannot be told to spare the process SIGPIPE: clients that leave in the middle of a
// file must cost only their own connection.
TEST_F(StaticFileServerTests, ClientsLeavingMidFileLeaveTheServerServing) {
    platform::testing::writeFixtureFile(site_.root() / "large.bin", std::string(24 * 1024 * 1024, 'q'));
    const std::uint16_t port = startServing(site_.root());
    for (int i = 0; i < 10; ++i) {
        LoopbackClient leaving(port);
        ASSERT_TRUE(leaving.send(request("GET /large.bin HTTP/1.1")));
        ASSERT_TRUE(leaving.readSome());
    }
    const auto whole = LoopbackClient(port).exchange(request("GET /large.bin HTTP/1.1"));
    ASSERT_TRUE(whole);
    EXPECT_EQ(statusOf(whole), "HTTP/1.1 200 OK");
    EXPECT_EQ(bodyOf(*whole).size(), 24u * 1024 * 1024);
}

TEST_F(StaticFileServerTests, ClosesIdleConnectionsAfterTheTimeOut) {
    const std::uint16_t port = [&] {
        server({.maxConnections = 16, .idleTimeout = 150ms});
        return startServing(site_.root());
    }();
    LoopbackClient silent(port);
    LoopbackClient unfinished(port);
    unfinished.send("GET /hello.txt HTTP/1.1\r\nHost: localhost\r\n");
    EXPECT_EQ(silent.readToEnd(), "");
    EXPECT_EQ(unfinished.readToEnd(), "");
    EXPECT_EQ(statusOf(LoopbackClient(port).exchange(request("GET /hello.txt HTTP/1.1"))), "HTTP/1.1 200 OK");
}

TEST_F(StaticFileServerTests, ThousandIdleConnectionsNeitherExhaustDescriptorsNorStallOthers) {
    constexpr std::size_t idleCount = 1000;
    constexpr std::size_t bound = 64;
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < idleCount + 256) {
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, idleCount + 512);
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    ASSERT_GE(limit.rlim_cur, idleCount + 256) << "the hard limit on descriptors is too low for this test";

    const std::uint16_t port = [&] {
        server({.maxConnections = bound, .idleTimeout = 60'000ms});
        return startServing(site_.root());
    }();
    const auto descriptorsNow = [] {
        return static_cast<std::size_t>(
            std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
    };
    const std::size_t before = descriptorsNow();
    std::vector<LoopbackClient> idle;
    idle.reserve(idleCount);
    for (std::size_t i = 0; i < idleCount; ++i) {
        idle.emplace_back(port);
        ASSERT_TRUE(idle.back().connected()) << i;
    }
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(LoopbackClient(port).exchange(request("GET /hello.txt HTTP/1.1")).value_or("").substr(0, 15),
              "HTTP/1.1 200 OK");
    // Answered while the idle ones still hold their sockets: well before any time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    EXPECT_LE(server().openConnections(), bound);
    EXPECT_LE(descriptorsNow(), before + idleCount + bound + 8);
    // The oldest idle connections were closed to make room.
    EXPECT_EQ(idle.front().readToEnd(), "");
}

TEST_F(StaticFileServerTests, StartFailuresKeepTheirMessageUntilALaterStartRuns) {
    server().start(site_.top() / "deleted", 8000, false);
    EXPECT_EQ(server().state(),
              StaticFileServer::State(StaticFileServer::Failed{"That folder is not there any more."}));
    server().start(site_.root(), 0, false);
    EXPECT_EQ(server().state(), StaticFileServer::State(StaticFileServer::Failed{"0 is not a usable port."}));
    EXPECT_EQ(server().url(), std::nullopt);

    testing::PortHolder taken;
    server().start(site_.root(), taken.port(), false);
    ASSERT_TRUE(runUntil([&] {
        return server().state() != StaticFileServer::State(StaticFileServer::Failed{"0 is not a usable port."});
    }));
    const std::string inUse = "Port " + std::to_string(taken.port()) + " is already in use.";
    EXPECT_EQ(messageOf(server().state()), inUse);
    EXPECT_NE(notes().find("[serve] could not serve on " + std::to_string(taken.port()) + ": "), std::string::npos);
    server().stop();
    EXPECT_EQ(server().state(), StaticFileServer::State(StaticFileServer::Failed{inUse}));

    startServing(site_.root());
    EXPECT_TRUE(server().isRunning());
}

// A listener replaced before its news arrives never touches the one that replaced it.
TEST_F(StaticFileServerTests, LateEventsOfAReplacedListenerAreIgnored) {
    testing::PortHolder taken;
    server().start(site_.root(), taken.port(), false);  // will fail, but only later
    const std::uint16_t port = startServing(site_.root());
    main_.runUntilIdle();
    EXPECT_EQ(server().state(), StaticFileServer::State(StaticFileServer::Running{port}));
    EXPECT_EQ(statusOf(LoopbackClient(port).exchange(request("GET /hello.txt HTTP/1.1"))), "HTTP/1.1 200 OK");

    // Counts from before a restart do not leak into the new run.
    LoopbackClient early(port);
    early.send(request("GET /hello.txt HTTP/1.1"));
    ASSERT_TRUE(early.readToEnd());
    std::vector<StaticFileServer::State> seen;
    platform::ScopedConnection watch = server().changed.connect([&] { seen.push_back(server().state()); });
    const std::uint16_t next = startServing(site_.root());
    main_.runUntilIdle();
    EXPECT_EQ(server().state(), StaticFileServer::State(StaticFileServer::Running{next}));
    EXPECT_EQ(server().requestCount(), 0);
    // A start while running stops first.
    const auto stopped = std::ranges::find(seen, StaticFileServer::State(StaticFileServer::Stopped{}));
    const auto runningAgain = std::ranges::find(seen, StaticFileServer::State(StaticFileServer::Running{next}));
    EXPECT_LT(stopped, runningAgain);
    EXPECT_NE(runningAgain, seen.end());
}

TEST_F(StaticFileServerTests, AConnectionAnsweredAfterTheStopGetsBadRequest) {
    const std::uint16_t port = startServing(site_.root());
    LoopbackClient waiting(port);
    waiting.send("GET /hello.txt HTTP/1.1\r\nHost: localhost\r\n");
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (server().openConnections() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    server().stop();
    waiting.send("\r\n");
    EXPECT_EQ(statusOf(waiting.readToEnd()), "HTTP/1.1 400 Bad Request");
}

TEST_F(StaticFileServerTests, ServesTheNetworkOnlyWhenAsked) {
    const auto address = StaticFileServer::localNetworkAddress();
    if (!address) GTEST_SKIP() << "this machine has no network address";
    const std::uint16_t local = startServing(site_.root(), false);
    EXPECT_FALSE(LoopbackClient(local, address->c_str()).connected());
    EXPECT_FALSE(server().isOnNetwork());

    const std::uint16_t wide = startServing(site_.root(), true);
    EXPECT_TRUE(server().isOnNetwork());
    EXPECT_EQ(server().networkURL(), "http://" + *address + ":" + std::to_string(wide) + "/");
    EXPECT_EQ(statusOf(LoopbackClient(wide, address->c_str()).exchange(request("GET /hello.txt HTTP/1.1", *address))),
              "HTTP/1.1 200 OK");
    server().stop();
    EXPECT_TRUE(server().isOnNetwork());
}

// Loopback serving takes both loopback addresses; serving the network takes IPv6 and IPv4 alike.
TEST_F(StaticFileServerTests, ServesIPv6AsWellAsIPv4) {
    if (!testing::hasIPv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback address";
    for (const bool onNetwork : {false, true}) {
        const std::uint16_t port = startServing(site_.root(), onNetwork);
        EXPECT_EQ(statusOf(LoopbackClient(port, "::1")
                               .exchange(request("GET /hello.txt HTTP/1.1", "[::1]:" + std::to_string(port)))),
                  "HTTP/1.1 200 OK")
            << onNetwork;
        EXPECT_EQ(statusOf(LoopbackClient(port).exchange(request("GET /hello.txt HTTP/1.1"))), "HTTP/1.1 200 OK")
            << onNetwork;
    }
    // A port another program holds on IPv4 is taken for the network, whatever IPv6 says.
    testing::PortHolder taken;
    server().start(site_.root(), taken.port(), true);
    ASSERT_TRUE(runUntil([&] { return !server().isRunning(); }));
    ASSERT_TRUE(runUntil([&] { return !messageOf(server().state()).empty(); }));
    EXPECT_EQ(messageOf(server().state()), "Port " + std::to_string(taken.port()) + " is already in use.");
}

TEST(StaticFileServerAddressTests, NetworkAddressIsTheLastUpWiredOrWirelessIPv4) {
    using platform::InterfaceAddress;
    const InterfaceAddress loopback{"lo", true, true, true, "127.0.0.1"};
    const InterfaceAddress wired{"enp3s0", true, false, true, "192.168.1.20"};
    const InterfaceAddress wireless{"wlp2s0", true, false, true, "10.0.0.7"};
    const InterfaceAddress legacy{"eth0", true, false, true, "172.16.0.2"};
    const InterfaceAddress down{"wlan0", false, false, true, "10.9.9.9"};
    const InterfaceAddress v6{"enp3s0", true, false, false, "fe80::1%enp3s0"};
    const InterfaceAddress bridge{"docker0", true, false, true, "172.17.0.1"};
    EXPECT_EQ(StaticFileServer::localNetworkAddress({loopback, wired, wireless, v6, bridge}), "10.0.0.7");
    EXPECT_EQ(StaticFileServer::localNetworkAddress({wireless, wired}), "192.168.1.20");
    EXPECT_EQ(StaticFileServer::localNetworkAddress({legacy, down}), "172.16.0.2");
    EXPECT_EQ(StaticFileServer::localNetworkAddress({loopback, down, v6, bridge}), std::nullopt);
    EXPECT_EQ(StaticFileServer::localNetworkAddress({}), std::nullopt);
}

TEST(StaticFileServerAddressTests, DescribesListenerFailures) {
    EXPECT_EQ(StaticFileServer::describe(std::make_error_code(std::errc::address_in_use), 8000),
              "Port 8000 is already in use.");
    EXPECT_EQ(StaticFileServer::describe(std::make_error_code(std::errc::permission_denied), 80),
              "The server could not listen on port 80: permission denied.");
}

}  // namespace
}  // namespace pellory
