// The systemd backend of our system services, over a stand-in for systemctl and pkexec: how
// systemd's answers read as a registration status, and what registering, removing and approving
// ask of the system.
#include <gtest/gtest.h>
#include <unistd.h>

#include <expected>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/dispatch/MainThreadGuard.h"
#include "PlatformKit/testing/OffMainThread.h"
#include "PlatformKit/testing/TemporaryHome.h"
#include "PlatformKitLinux/services/SystemdServices.h"

namespace pellory::platform {
namespace {

namespace fs = std::filesystem;
using testing::readFixtureFile;
using testing::TemporaryHome;
using testing::writeFixtureFile;

constexpr const char* unit = "com.veskor.pellory.fanhelper.service";
const fs::path tool = "/usr/libexec/pellory/pellory-services";

struct StandIn {
    std::vector<ProcessRequest> requests;
    std::string show = "LoadState=not-found\nUnitFileState=\n";
    std::expected<ProcessResult, ProcessError> pkexec = ProcessResult{};

    SystemdService::Runner runner() {
        return [this](const ProcessRequest& request) -> std::expected<ProcessResult, ProcessError> {
            requests.push_back(request);
            if (request.executable == "systemctl") return ProcessResult{0, std::nullopt, show, "", false};
            return pkexec;
        };
    }
    static SystemdService::Background inline_() {
        return [](std::function<void()> work) { work(); };
    }
};

// Runs `read` on a thread of its own, as the program's callers do, and waits for its answer.
template <class Read>
auto offMainThread(Read read) {
    return std::async(std::launch::async, std::move(read)).get();
}

TEST(SystemdServiceTest, SystemdsAnswersReadAsTheFourRegistrationStates) {
    const auto enabled = [](std::string active) {
        return "LoadState=loaded\nUnitFileState=enabled\nActiveState=" + active + "\n";
    };
    const auto stopped = [](std::string text) {
        return ServiceState{ServiceStatus::requiresApproval, std::move(text)};
    };
    const auto unknown = ServiceState{static_cast<ServiceStatus>(4), std::nullopt};
    const struct {
        const char* name;
        std::string show;
        bool shipped;
        ServiceState expected;
    } cases[] = {
        {"not found", "LoadState=not-found\nUnitFileState=\n", false, {ServiceStatus::notFound, std::nullopt}},
        {"shipped only", "LoadState=not-found\nUnitFileState=\n", true, {ServiceStatus::notRegistered, std::nullopt}},
        {"disabled",
         "LoadState=loaded\nUnitFileState=disabled\nActiveState=inactive\n",
         true,
         {ServiceStatus::requiresApproval, std::nullopt}},
        {"linked",
         "LoadState=loaded\nUnitFileState=linked\nActiveState=inactive\n",
         true,
         {ServiceStatus::requiresApproval, std::nullopt}},
        {"masked", "LoadState=masked\nUnitFileState=masked\nActiveState=inactive\n", true,
         stopped("is masked, so systemd will not start it")},
        {"active",
         enabled("active") + "SubState=running\nResult=success\n",
         false,
         {ServiceStatus::enabled, std::nullopt}},
        {"active, enabled at run time",
         "LoadState=loaded\nUnitFileState=enabled-runtime\nActiveState=active\n",
         true,
         {ServiceStatus::enabled, std::nullopt}},
        {"activating", enabled("activating") + "SubState=start\nResult=success\n", true, stopped("is still starting")},
        {"failed: exit code", enabled("failed") + "SubState=failed\nResult=exit-code\nExecMainStatus=70\n", true,
         stopped("stopped: it exited with status 70")},
        {"failed: signal", enabled("failed") + "SubState=failed\nResult=signal\nExecMainStatus=11\n", true,
         stopped("stopped: it crashed (signal SEGV)")},
        {"failed: core dump", enabled("failed") + "SubState=failed\nResult=core-dump\nExecMainStatus=6\n", true,
         stopped("stopped: it crashed and dumped core (signal ABRT)")},
        {"start limit hit", enabled("failed") + "SubState=failed\nResult=start-limit-hit\nExecMainStatus=70\n", true,
         stopped("stopped: it failed too often in a row, so systemd no longer restarts it")},
        {"waiting to restart", enabled("activating") + "SubState=auto-restart\nResult=exit-code\nExecMainStatus=70\n",
         true, stopped("stopped: it exited with status 70; systemd will start it again")},
        {"inactive but enabled", enabled("inactive") + "SubState=dead\nResult=success\n", true,
         stopped("is not running")},
        {"a result this build does not know", enabled("failed") + "Result=new-reason\n", true,
         stopped("stopped: systemd gives the reason \"new-reason\"")},
        {"unknown load state", "LoadState=bad-setting\nUnitFileState=disabled\n", true, unknown},
        {"unknown unit file state", "LoadState=loaded\nUnitFileState=bad\nActiveState=active\n", true, unknown},
        {"unknown active state", enabled("refreshing"), true, unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto state = SystemdService::stateFrom(c.show, c.shipped);
        EXPECT_EQ(state.status, c.expected.status);
        EXPECT_EQ(state.notRunning, c.expected.notRunning);
    }
    EXPECT_EQ(stopped("stopped: it crashed (signal SEGV)").sentence("The fan helper"),
              "The fan helper stopped: it crashed (signal SEGV).");
    EXPECT_EQ((ServiceState{ServiceStatus::enabled, std::nullopt}.sentence("The fan helper")), std::nullopt);
}

TEST(SystemdServiceTest, ReadingAsksSystemctlForTheUnitsStateOffTheMainThread) {
    mainQueue().adoptCurrentThread();
    TemporaryHome home;
    const auto shipped = home.path() / unit;
    StandIn standIn;
    SystemdService service(unit, {home.path() / "missing" / unit, shipped}, tool, standIn.runner());
    EXPECT_EQ(offMainThread([&] { return service.status(); }), ServiceStatus::notFound);
    writeFixtureFile(shipped, "[Unit]\n");
    EXPECT_EQ(offMainThread([&] { return service.status(); }), ServiceStatus::notRegistered);
    ASSERT_FALSE(standIn.requests.empty());
    EXPECT_EQ(
        standIn.requests[0].arguments,
        (std::vector<std::string>{"show", "--property=LoadState", "--property=UnitFileState", "--property=ActiveState",
                                  "--property=SubState", "--property=Result", "--property=ExecMainStatus", unit}));

    // On the main thread the call is reported (the test programs fail the test; here it is caught).
    std::vector<std::string> reported;
    const auto previous = setMainThreadWaitHandler([&](std::string_view what) { reported.emplace_back(what); });
    service.status();
    setMainThreadWaitHandler(previous);
    EXPECT_EQ(reported, std::vector<std::string>{"systemctl show"});
}

TEST(SystemdServiceTest, RegisteringEnablesThroughPkexecAndACancelledPromptIsItsOwnOutcome) {
    const struct {
        const char* name;
        std::expected<ProcessResult, ProcessError> run;
        std::expected<void, ServiceError> expected;
    } cases[] = {
        {"allowed", ProcessResult{}, {}},
        {"cancelled",
         ProcessResult{126, std::nullopt, "", "Error executing command as another user: Request dismissed", false},
         std::unexpected(ServiceError::cancelled())},
        // pkexec's 127 is told apart by its message.
        {"no authentication agent",
         ProcessResult{127, std::nullopt, "", "Error executing command as another user: No authentication agent found.\n",
                       false},
         std::unexpected(ServiceError::failed("The system could not enable the service " + std::string(unit) +
                                              ". No password prompt could be shown: this desktop runs no polkit "
                                              "authentication agent."))},
        {"not authorised",
         ProcessResult{127, std::nullopt, "",
                       "Error executing command as another user: Not authorized\n\nThis incident has been reported.\n",
                       false},
         std::unexpected(ServiceError::failed("The system could not enable the service " + std::string(unit) +
                                              ": polkit says this account may not do that."))},
        {"dismissed by an older pkexec",
         ProcessResult{127, std::nullopt, "", "Error executing command as another user: Request dismissed\n", false},
         std::unexpected(ServiceError::failed("The system could not enable the service " + std::string(unit) +
                                              ": the administrator's password was not given."))},
        {"systemctl failed", ProcessResult{1, std::nullopt, "", "Failed to enable unit: Unit file is masked.\n", false},
         std::unexpected(ServiceError::failed("The system could not enable the service " + std::string(unit) +
                                              ": Failed to enable unit: Unit file is masked."))},
        {"no answer in time", ProcessResult{143, 15, "", "", true},
         std::unexpected(ServiceError::failed("The system could not enable the service " + std::string(unit) +
                                              ": the administrator's password was not given within 2 minutes."))},
        {"no pkexec", std::unexpected(ProcessError{ProcessError::Kind::notFound, "", "pkexec"}),
         std::unexpected(ServiceError::failed("The system could not enable the service " + std::string(unit) +
                                              ": pkexec, which asks for an administrator's password, is not "
                                              "installed."))},
    };
    TemporaryHome home;
    const auto shipped = home.path() / unit;
    writeFixtureFile(shipped, "[Unit]\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StandIn standIn;
        standIn.pkexec = c.run;
        auto service = std::make_shared<SystemdService>(unit, std::vector<fs::path>{shipped}, tool, standIn.runner(),
                                                        StandIn::inline_());
        EXPECT_EQ(offMainThread([&] { return service->registerService(); }), c.expected);
        ASSERT_EQ(standIn.requests.size(), 2u);
        // The system's pkexec, whatever is on PATH, runs the install's own tool under its polkit
        // action, with nothing a caller gives.
        EXPECT_EQ(standIn.requests[1].executable, "/usr/bin/pkexec");
        EXPECT_EQ(standIn.requests[1].arguments, (std::vector<std::string>{tool.string(), "enable", unit}));
        EXPECT_EQ(standIn.requests[1].timeout, seconds(SystemService::passwordWait));
    }
}

TEST(SystemdServiceTest, RemovingDisablesTheUnitAndApprovingEnablesItOffTheCallersThread) {
    TemporaryHome home;
    StandIn standIn;
    standIn.show = "LoadState=loaded\nUnitFileState=disabled\n";
    std::vector<std::function<void()>> queued;
    auto service =
        std::make_shared<SystemdService>(unit, std::vector<fs::path>{home.path() / unit}, tool, standIn.runner(),
                                         [&](std::function<void()> work) { queued.push_back(std::move(work)); });

    std::optional<std::expected<void, ServiceError>> removed;
    service->unregisterService([&](std::expected<void, ServiceError> result) { removed = result; });
    service->openApproval();
    EXPECT_TRUE(standIn.requests.empty());  // both wait for the user: never on the caller's thread
    ASSERT_EQ(queued.size(), 2u);
    offMainThread([&] {
        for (auto& work : queued) work();
    });
    ASSERT_TRUE(removed);
    EXPECT_TRUE(removed->has_value());
    std::vector<std::vector<std::string>> pkexecCalls;
    for (const auto& request : standIn.requests)
        if (request.executable == "/usr/bin/pkexec") pkexecCalls.push_back(request.arguments);
    EXPECT_EQ(pkexecCalls, (std::vector<std::vector<std::string>>{{tool.string(), "disable", unit},
                                                                  {tool.string(), "enable", unit}}));
    // Removing waits for the password as long as registering does.
    for (const auto& request : standIn.requests) {
        if (request.executable == "/usr/bin/pkexec") {
            EXPECT_EQ(request.timeout, seconds(SystemService::passwordWait));
        }
    }
}

TEST(SystemdServiceTest, ServicesAreLookedForInTheProgramsOwnUnitFolder) {
    TemporaryHome home;
    const auto units = home.path() / "usr/lib/systemd/system";
    writeFixtureFile(units / unit, "[Unit]\n");
    SystemdServices services(units, tool);
    auto service = services.service(unit);
    // Whatever systemd says here, a shipped unit is at least known to this copy.
    EXPECT_NE(offMainThread([&] { return service->status(); }), ServiceStatus::notFound);
}

// The tool pkexec runs as root takes our two units and nothing else, switches on only a copy no
// one but an administrator can change, starts a unit held back by its start limit afresh, and
// links a unit systemd does not know from its own install's unit folder.
TEST(SystemdServiceTest, TheServicesToolSwitchesOnlyOurUnitsFromAnAdministratorsInstall) {
    TemporaryHome home;
    // A systemctl that writes down how it was called and says the unit is not loaded.
    const auto stubs = home.path() / "stubs";
    writeFixtureFile(stubs / "systemctl",
                     "#!/bin/sh\necho \"$*\" >>\"$CALLS\"\n[ \"$1\" = show ] && echo not-found\nexit 0\n");
    fs::permissions(stubs / "systemctl", fs::perms::owner_all);
    const auto calls = home.path() / "calls";
    const auto installIn = [&](const fs::path& prefix) {
        fs::create_directories(prefix / "libexec/pellory");
        fs::copy_file(fs::path(PELLORY_SOURCE_DIR) / "PlatformKitLinux/services/pellory-services",
                      prefix / "libexec/pellory/pellory-services");
        writeFixtureFile(prefix / "lib/systemd/system" / unit, "[Unit]\n");
        return prefix / "libexec/pellory/pellory-services";
    };
    const auto run = [&](const fs::path& tool, std::vector<std::string> arguments) {
        fs::remove(calls);
        const auto result = testing::offMainThread([&] {
            return runProcess({.executable = tool,
                               .arguments = std::move(arguments),
                               .environment = std::map<std::string, std::string>{
                                   {"PATH", stubs.string() + ":/usr/bin:/bin"}, {"CALLS", calls.string()}}});
        });
        EXPECT_TRUE(result.has_value());
        std::string written;
        if (fs::exists(calls)) written = readFixtureFile(calls);
        return std::pair{result ? result->exitStatus : -1, written};
    };

    // A copy in a folder others can write to is switched off, never on.
    const auto open = installIn(home.path() / "prefix");
    fs::permissions(home.path() / "prefix", fs::perms::all);
    EXPECT_EQ(run(open, {"enable", unit}), (std::pair{1, std::string()}));
    EXPECT_EQ(run(open, {"disable", unit}), (std::pair{0, "disable --now " + std::string(unit) + "\n"}));
    for (const auto& refused : std::vector<std::vector<std::string>>{{"enable", "ssh.service"},
                                                                     {"enable", "../" + std::string(unit)},
                                                                     {"restart", unit},
                                                                     {"enable", unit, "--now"},
                                                                     {}}) {
        SCOPED_TRACE(refused.size());
        EXPECT_EQ(run(open, refused), (std::pair{64, std::string()}));
    }

    // Only root can make a folder that only root can change.
    if (::geteuid() != 0) GTEST_SKIP() << "Switching on from an administrator's copy takes root to set up.";
    const fs::path guarded = "/run/pellory-services-test-" + std::to_string(::getpid());
    fs::create_directory(guarded);
    fs::permissions(guarded, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    const auto tool = installIn(guarded);
    const auto linked = fs::canonical(guarded / "lib/systemd/system" / unit).string();
    const auto enabled = run(tool, {"enable", unit});
    fs::remove_all(guarded);
    EXPECT_EQ(enabled, (std::pair{0, "reset-failed " + std::string(unit) + "\nshow --property=LoadState --value " +
                                         unit + "\nenable --now " + linked + "\n"}));
}

}  // namespace
}  // namespace pellory::platform
