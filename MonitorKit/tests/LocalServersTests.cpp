#include "MonitorKit/LocalServers.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "MonitorKit/tests/ListenerChild.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/dispatch/MainThreadGuard.h"
#include "PlatformKit/system/PackageOwnership.h"
#include "PlatformKit/testing/OffMainThread.h"
#include "PlatformKit/testing/TemporaryHome.h"

namespace pellory {
namespace {

using platform::testing::offMainThread;
using platform::testing::TemporaryHome;
using platform::testing::writeFixtureFile;

LocalServer server(std::string name, std::vector<std::uint16_t> ports, std::string path = "/home/me/bin/x") {
    LocalServer s;
    s.pid = 4312;
    s.name = std::move(name);
    s.ports = std::move(ports);
    s.executablePath = std::move(path);
    s.parentPID = 900;
    return s;
}

TEST(LocalServer, PortSentencesAndKinds) {
    EXPECT_EQ(server("node", {3000, 3001}).portList(), "3000, 3001");
    EXPECT_EQ(server("node", {3000, 3001}).portsFreeSentence(), "Ports 3000, 3001 are free.");
    EXPECT_EQ(server("node", {8080}).portsFreeSentence(), "Port 8080 is free.");

    struct Case {
        std::string name;
        std::vector<std::uint16_t> ports;
        std::string kind;
    };
    const Case cases[] = {
        {"node", {}, "Node.js"},
        {"Node", {}, "Node.js"},
        {"Python", {}, "Python"},
        {"mongod", {}, "MongoDB"},
        {"com.docker.backend", {}, "Docker"},
        {"go", {}, "Go"},
        {"go-server", {}, "Go"},
        {"my_go_app", {}, "Go"},
        {"google-chrome", {8080}, "Web app"},  // "go" inside a word is not Go
        {"cargo", {}, "TCP"},
        {"gopls", {}, "TCP"},
        {"server", {1234, 5432}, "PostgreSQL"},
        {"server", {7000}, "TCP"},  // no Linux service owns this port
        {"server", {1234}, "TCP"},
    };
    for (const auto& c : cases) EXPECT_EQ(LocalServer::kind(c.name, c.ports), c.kind) << c.name;
}

TEST(LocalServer, OwningAppRefusalAndWhoStartsItAgain) {
    // A folder's name says nothing of a program on Linux; its desktop entry does.
    const std::pair<std::string, std::optional<std::string>> apps[] = {
        {"/opt/Docker.app/bin/docker", std::nullopt},
        {"/snap/code/172/usr/share/code/code", "code"},
        {"/usr/bin/node", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [path, app] : apps) EXPECT_EQ(LocalServer::owningAppOf(path), app) << path;

    auto docker = server("docker-desktop", {2375}, "/opt/docker-desktop/docker-desktop");
    docker.application = "Docker Desktop";
    EXPECT_EQ(docker.refusalReason(),
              "docker-desktop is part of Docker Desktop. Quitting Docker Desktop stops it too.");
    docker.application = "Docker-Desktop";
    EXPECT_EQ(docker.refusalReason(),
              "docker-desktop is an app, not something started in a terminal. Quitting Docker-Desktop stops it.");
    auto backend = server("com.docker.backend", {2375}, "/opt/docker-desktop/backend");
    backend.application = "Docker";
    EXPECT_EQ(backend.refusalReason(), "com.docker.backend is part of Docker. Quitting Docker stops it too.");
    EXPECT_EQ(backend.refusalAdvice(false),
              "Force Stop ends it immediately, without letting it finish what it was writing.");
    EXPECT_EQ(backend.restartedBy(), "Docker");

    auto managed = server("redis-server", {6379});
    managed.parentPID = 1;
    managed.isServiceManaged = true;
    EXPECT_TRUE(managed.refusalReason().starts_with("The system started this one"));
    EXPECT_TRUE(managed.refusalAdvice(false).starts_with("Force Stop ends it now, but the system starts it again"));
    EXPECT_EQ(managed.refusalAdvice(true), "It did not go even when ended outright. Stop it where it was started.");
    EXPECT_EQ(managed.restartedBy(), "The system");

    auto plain = server("node", {3000});
    EXPECT_EQ(plain.refusalReason(), "node did not respond to a request to quit.");
    EXPECT_FALSE(plain.restartedBy());
    plain.parentName = "bash";
    EXPECT_EQ(plain.restartedBy(), "bash");
    plain.parentName = "";
    EXPECT_FALSE(plain.restartedBy());

    // Only a packaged program that the service manager runs is the system's own.
    auto python = server("python3", {8000}, "/usr/bin/python3.11");
    python.isPackaged = true;
    EXPECT_FALSE(python.isSystemService());
    python.isServiceManaged = true;
    EXPECT_TRUE(python.isSystemService());
}

TEST(Uptime, ShortAgeTexts) {
    const std::pair<double, const char*> cases[] = {
        {-1, "just now"},
        {std::nan(""), "just now"},
        {std::numeric_limits<double>::infinity(), "just now"},
        {0, "0s"},
        {-0.0, "0s"},
        {59.9, "59s"},
        {60, "1m"},
        {3599, "59m"},
        {3600, "1h"},
        {3660, "1h 1m"},
        {86399, "23h 59m"},
        {86400, "1d"},
        {90000, "1d 1h"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(Uptime::describe(seconds), text) << seconds;
}

// A process table with sockets, as /proc shows one.
class ListingFixture : public ::testing::Test {
protected:
    TemporaryHome home;
    std::filesystem::path root = home.path();

    void SetUp() override {
        writeFixtureFile(root / "proc" / "stat", "btime 1700000000\n");
        const std::string header =
            "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
        const auto row = [](int sl, const char* local, const char* state, int inode) {
            return "   " + std::to_string(sl) + ": " + local + " 00000000:0000 " + state +
                   " 00000000:00000000 00:00000000 00000000  1000        0 " + std::to_string(inode) + " 1 0\n";
        };
        writeFixtureFile(root / "proc" / "net" / "tcp",
                         header + row(0, "0100007F:1F90", "0A", 501) + row(1, "0100007F:0BB8", "0A", 502) +
                             row(2, "0100007F:0BB9", "0A", 503) + row(3, "0100007F:D431", "01", 504) +
                             row(4, "0100007F:0BB8", "0A", 505) + row(5, "0100007F:1538", "0A", 506));
        writeFixtureFile(root / "proc" / "net" / "tcp6",
                         header + row(0, "00000000000000000000000000000000:0BB8", "0A", 507));
        // 20: a user's node on 8080; 21: node on 3000 (v4 and v6) and 3001, started from a
        // shell; 22: only an established connection; 23: a packaged service on 3000; 24: this
        // program; 25: a packaged python from a terminal on 5432.
        process(20, "node", "/home/me/.nvm/node", 700, {501}, "/user.slice/session-2.scope");
        process(21, "node", "/usr/bin/node", 700, {502, 503, 507}, "/user.slice/session-2.scope");
        process(22, "curl", "/usr/bin/curl", 700, {504}, "");
        process(23, "redis-server", "/usr/bin/redis-server", 1, {505},
                "/user.slice/user-1000.slice/user@1000.service/app.slice/redis.service");
        process(24, "Pellory", "/opt/pellory/Pellory", 700, {506}, "");
        process(25, "python3", "/usr/bin/python3.11", 700, {506},
                "/user.slice/user-1000.slice/user@1000.service/app.slice/vte-spawn-1.scope");
        process(700, "bash", "/usr/bin/bash", 1, {}, "");
        writeFixtureFile(root / "var" / "lib" / "dpkg" / "info" / "redis-server.list",
                         "/.\n/usr\n/usr/bin\n/usr/bin/redis-server\n");
        writeFixtureFile(root / "var" / "lib" / "dpkg" / "info" / "python3.11-minimal.list", "/usr/bin/python3.11\n");
        writeFixtureFile(root / "var" / "lib" / "dpkg" / "info" / "nodejs.list",
                         "/bin/node\n");  // before the merged /usr
    }

    void process(int pid, const std::string& name, const std::string& exe, int parent, const std::vector<int>& inodes,
                 const std::string& group) {
        const auto folder = root / "proc" / std::to_string(pid);
        writeFixtureFile(folder / "comm", name + "\n");
        writeFixtureFile(folder / "stat", std::to_string(pid) + " (" + name + ") S " + std::to_string(parent) +
                                              " 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 " +
                                              std::to_string(static_cast<long>(::sysconf(_SC_CLK_TCK)) * pid) + " 0\n");
        writeFixtureFile(folder / "cgroup", "0::" + group + "\n");
        std::filesystem::create_symlink(exe, folder / "exe");
        std::filesystem::create_directories(folder / "fd");
        int fd = 3;
        for (const int inode : inodes) {
            std::filesystem::create_symlink("socket:[" + std::to_string(inode) + "]",
                                            folder / "fd" / std::to_string(fd++));
        }
        std::filesystem::create_symlink("/dev/null", folder / "fd" / "0");
    }

    // On a worker, as the monitor reads it.
    std::vector<LocalServer> list(std::optional<std::int32_t> excluding, std::uint32_t user = ::getuid()) {
        return offMainThread([&] { return LocalServers::listening(excluding, {.root = root, .user = user}); });
    }
};

TEST_F(ListingFixture, ListsListeningProcessesByLowestPortWithTheirFacts) {
    const auto servers = list(24);
    std::vector<std::pair<int, std::vector<std::uint16_t>>> seen;
    for (const auto& s : servers) seen.emplace_back(s.pid, s.ports);
    EXPECT_EQ(seen, (std::vector<std::pair<int, std::vector<std::uint16_t>>>{
                        {21, {3000, 3001}}, {23, {3000}}, {25, {5432}}, {20, {8080}}}));

    const auto& node = servers[0];
    EXPECT_EQ(node.name, "node");
    EXPECT_EQ(node.executablePath, "/usr/bin/node");
    EXPECT_DOUBLE_EQ(node.startedAt, 1700000021);
    EXPECT_EQ(node.parentPID, 700);
    EXPECT_EQ(node.parentName, "bash");
    EXPECT_TRUE(node.isPackaged);  // listed as /bin/node
    EXPECT_FALSE(node.isSystemService());

    const auto& redis = servers[1];
    EXPECT_TRUE(redis.isServiceManaged);
    EXPECT_TRUE(redis.isSystemService());
    const auto& python = servers[2];
    EXPECT_TRUE(python.isPackaged);
    EXPECT_FALSE(python.isSystemService());  // packaged, but started from a terminal
    EXPECT_FALSE(servers[3].isPackaged);

    // Without the exclusion this program's own row shows up; another user sees none of them.
    EXPECT_EQ(list(std::nullopt).size(), 5u);
    EXPECT_TRUE(list(std::nullopt, static_cast<std::uint32_t>(::getuid()) + 1).empty());
}
// A server whose program the desktop names (a browser's or an editor's own server) is part of
// that application, by the desktop entry's name; the lookup has each process and its program.
TEST_F(ListingFixture, AServerIsPartOfTheApplicationItsDesktopEntryNames) {
    std::vector<std::pair<std::int32_t, std::string>> asked;
    const auto servers = offMainThread([&] {
        return LocalServers::listening(
            24, {.root = root,
                 .user = ::getuid(),
                 .applicationName = [&](std::int32_t pid, const std::string& path) -> std::optional<std::string> {
                     asked.emplace_back(pid, path);
                     if (path == "/home/me/.nvm/node") return "Code Editor";
                     return std::nullopt;
                 }});
    });
    std::map<int, std::optional<std::string>> owners;
    for (const auto& s : servers) owners[s.pid] = s.owningApp();
    EXPECT_EQ(owners, (std::map<int, std::optional<std::string>>{
                          {20, "Code Editor"}, {21, std::nullopt}, {23, std::nullopt}, {25, std::nullopt}}));
    std::ranges::sort(asked);
    EXPECT_EQ(asked, (std::vector<std::pair<std::int32_t, std::string>>{{20, "/home/me/.nvm/node"},
                                                                        {21, "/usr/bin/node"},
                                                                        {23, "/usr/bin/redis-server"},
                                                                        {25, "/usr/bin/python3.11"}}));
    const auto editor = std::ranges::find_if(servers, [](const LocalServer& s) { return s.pid == 20; });
    ASSERT_NE(editor, servers.end());
    EXPECT_EQ(editor->refusalReason(), "node is part of Code Editor. Quitting Code Editor stops it too.");
}

TEST_F(ListingFixture, AServerIsNamedByItsWholeProgramNameNotTheKernelsFifteenCharacters) {
    struct Case {
        int pid;
        const char* comm;
        const char* exe;
        std::string cmdline;
        const char* name;
    };
    const std::vector<Case> cases{
        {30, "PelloryServeFol", "/opt/pellory/PelloryServeFolder",
         std::string("/opt/pellory/PelloryServeFolder\0--port\0"), "PelloryServeFolder"},
        // No command line (it set its own), and an executable replaced since it started.
        {31, "reallylongserve", "/usr/bin/reallylongserver (deleted)", "", "reallylongserver"},
        // A name the program chose for itself, unlike its command: kept as it is.
        {32, "worker-pool-one", "/usr/bin/python3.11", std::string("python3\0app.py\0"), "worker-pool-one"},
    };
    for (const auto& c : cases) {
        process(c.pid, c.comm, c.exe, 700, {501}, "");
        writeFixtureFile(root / "proc" / std::to_string(c.pid) / "cmdline", c.cmdline);
    }
    const auto servers = list(24);
    for (const auto& c : cases) {
        const auto found =
            std::find_if(servers.begin(), servers.end(), [&](const LocalServer& s) { return s.pid == c.pid; });
        ASSERT_NE(found, servers.end()) << c.pid;
        EXPECT_EQ(found->name, c.name) << c.pid;
    }
}

TEST(PackageOwnership, AnswersFromTheListsAndKeepsTheAnswer) {
    TemporaryHome home;
    const auto info = home.path() / "var" / "lib" / "dpkg" / "info";
    writeFixtureFile(info / "a.list", "/usr/bin/tool\n/usr/bin/toolkit");
    platform::system::PackageOwnership packages(home.path());
    offMainThread([&] {
        EXPECT_TRUE(packages.isPackaged("/usr/bin/tool"));
        EXPECT_TRUE(packages.isPackaged("/usr/bin/toolkit"));  // the last line without its break
        EXPECT_FALSE(packages.isPackaged("/usr/bin/too"));
        EXPECT_FALSE(packages.isPackaged("/usr/local/bin/tool"));
        EXPECT_FALSE(packages.isPackaged(""));
    });
    std::filesystem::remove(info / "a.list");

    // A kept answer costs nothing anywhere; a search on the main thread is reported.
    platform::mainQueue().adoptCurrentThread();
    std::vector<std::string> reported;
    const auto previous =
        platform::setMainThreadWaitHandler([&](std::string_view what) { reported.emplace_back(what); });
    EXPECT_TRUE(packages.isPackaged("/usr/bin/tool"));
    EXPECT_TRUE(reported.empty());
    EXPECT_FALSE(packages.isPackaged("/usr/bin/other"));
    platform::setMainThreadWaitHandler(previous);
    EXPECT_EQ(reported, std::vector<std::string>{"Reading dpkg's file lists"});
}

TEST(LocalServersLive, FindsAListenerThisTestStartedWithItsIdentity) {
    testing::ListenerChild child(testing::ListenerChild::Behaviour::quitsOnTerm);
    ASSERT_TRUE(child.ready());
    const auto control = ProcessControl::live();
    const auto servers = offMainThread([&] { return control.listening(); });
    const auto found =
        std::find_if(servers.begin(), servers.end(), [&](const LocalServer& s) { return s.pid == child.pid(); });
    ASSERT_NE(found, servers.end());
    EXPECT_EQ(found->ports, std::vector<std::uint16_t>{child.port()});
    EXPECT_FALSE(found->isSystemService());
    const auto identity = control.identity(child.pid());
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->startedAt, found->startedAt);
    EXPECT_EQ(identity->name, found->name);
}

}  // namespace
}  // namespace pellory
