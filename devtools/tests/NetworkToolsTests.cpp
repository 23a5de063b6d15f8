#include "PlatformKit/testing/OffMainThread.h"
#include "PlatformKit/testing/TemporaryHome.h"
#include "devtools/NetworkTools.h"
#include "devtools/tests/DevtoolsTesting.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace pellory {
namespace {

namespace fs = std::filesystem;
using Notes = std::vector<std::pair<std::string, std::string>>;

TEST(NetworkTools, CatalogueAndArguments) {
    EXPECT_EQ(NetworkTools::arguments(NetworkTool::ping, "example.org"),
              (std::vector<std::string>{"-c", "5", "-w", "10", "example.org"}));
    EXPECT_EQ(NetworkTools::arguments(NetworkTool::traceroute, " h "),
              (std::vector<std::string>{"-m", "15", "-w", "1", "-q", "1", " h "}));
    EXPECT_EQ(NetworkTools::arguments(NetworkTool::lookup, "h"),
              (std::vector<std::string>{"+time=3", "+tries=1", "h"}));
    for (const auto tool : NetworkTools::allCases) {
        EXPECT_EQ(NetworkTools::fromRawValue(NetworkTools::id(tool)), tool);
        EXPECT_TRUE(NetworkTools::executable(tool).starts_with("/usr/bin/"));
    }
    EXPECT_EQ(NetworkTools::fromRawValue("Ping"), std::nullopt);
    EXPECT_EQ(NetworkTools::title(NetworkTool::traceroute), "Trace Route");
}

TEST(Hostname, IsValid) {
    struct Case {
        std::string host;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"", false},
        {"   ", false},
        {"-c", false},
        {"-", false},
        {"a", true},
        {"...", false},
        {"::", false},
        {"::1", true},
        {"192.168.1.1", true},
        {"exa mple.org", false},
        {" example.org\t", true},
        {"example.org\n", false},
        {"caf\u00e9.fr", false},
        {"\u0430pple.com", false},
        {std::string(253, 'a'), true},
        {std::string(254, 'a'), false},
        {"a;rm", false},
        {"host_name", false},
    };
    for (const auto& c : cases) EXPECT_EQ(Hostname::isValid(c.host), c.valid) << c.host;
}

class ToolRunTest : public ::testing::Test {
protected:
    fs::path tool(const std::string& name, const std::string& body) {
        return pellory::testing::writeTool(home_.path() / "usr/bin", name, body);
    }
    std::string root() const { return home_.path().string(); }
    fs::path file(const std::string& name) const { return home_.path() / name; }

    platform::testing::TemporaryHome home_;
    pellory::testing::NoteRecorder recorder_;
};

TEST_F(ToolRunTest, RunsTheToolWithTheHostAsOneArgumentAndReturnsItsMergedOutput) {
    const auto calls = file("calls").string();
    tool("ping", "for a in \"$@\"; do printf '[%s]' \"$a\"; done > '" + calls + "'\necho out\necho err >&2\nexit 1\n");
    tool("dig", "exit 0\n");
    tool("traceroute", "printf '\\377\\376'\n");
    ToolRun run(recorder_.sink(), root());

    struct Case {
        NetworkTool tool;
        std::string host;
        std::string result;
    };
    const std::vector<Case> cases = {
        {NetworkTool::ping, " example.org ", "out\nerr\n"},
        {NetworkTool::lookup, "example.org", "DNS Lookup said nothing."},
        {NetworkTool::traceroute, "example.org", "Trace Route said nothing."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::testing::offMainThread([&] { return run.run(c.tool, c.host, std::chrono::seconds(30)); }),
                  c.result)
            << c.host;
    EXPECT_EQ(platform::testing::readFixtureFile(calls), "[-c][5][-w][10][ example.org ]");
    EXPECT_EQ(recorder_.notes, (Notes{{"network", "ping  example.org "},
                                      {"network", "lookup example.org"},
                                      {"network", "traceroute example.org"}}));
}

TEST_F(ToolRunTest, RefusesABadHostAndNamesAMissingToolWithItsPackage) {
    const auto calls = file("calls");
    tool("ping", "echo ran > '" + calls.string() + "'\n");
    ToolRun run(recorder_.sink(), root());
    EXPECT_EQ(platform::testing::offMainThread(
                  [&] { return run.run(NetworkTool::ping, "-oProxyCommand=x", std::chrono::seconds(30)); }),
              "\u201c-oProxyCommand=x\u201d is not a hostname or an address.");
    EXPECT_EQ(platform::testing::offMainThread(
                  [&] { return run.run(NetworkTool::lookup, "example.org", std::chrono::seconds(30)); }),
              "/usr/bin/dig is not on this computer. The Debian package bind9-dnsutils provides it.");
    EXPECT_EQ(platform::testing::offMainThread(
                  [&] { return run.run(NetworkTool::traceroute, "example.org", std::chrono::seconds(30)); }),
              "/usr/bin/traceroute is not on this computer. The Debian package traceroute provides it.");
    EXPECT_FALSE(fs::exists(calls));
    EXPECT_TRUE(recorder_.notes.empty());
    run.stop();  // idle: nothing to stop
}

TEST_F(ToolRunTest, ATimeOutEndsTheToolAndMarksTheOutput) {
    tool("ping", "echo 'PING example.org'\nexec sleep 60\n");
    ToolRun run({}, root());
    // The whole seconds of the time-out, truncated.
    EXPECT_EQ(platform::testing::offMainThread(
                  [&] { return run.run(NetworkTool::ping, "example.org", std::chrono::milliseconds(1200)); }),
              "PING example.org\n\n\u2014 stopped after 1s \u2014");
}

TEST_F(ToolRunTest, StopEndsTheRunWithWhatTheToolPrintedAndNoMarker) {
    const auto ready = file("ready");
    ASSERT_EQ(::mkfifo(ready.c_str(), 0600), 0);
    tool("traceroute", "echo 'hop 1'\necho ready > '" + ready.string() + "'\nexec sleep 60\n");
    ToolRun run({}, root());
    std::string result;
    std::thread runner([&] { result = run.run(NetworkTool::traceroute, "example.org", std::chrono::seconds(60)); });
    {
        std::ifstream signal(ready);  // opens once the tool is writing its readiness line
        std::string line;
        std::getline(signal, line);
        EXPECT_EQ(line, "ready");
    }
    run.stop();
    runner.join();
    EXPECT_EQ(result, "hop 1\n");
}

}  // namespace
}  // namespace pellory
