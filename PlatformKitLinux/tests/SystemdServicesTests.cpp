// The systemd backend of our system services, over a stand-in for systemctl and pkexec: how
// systemd's answers read as a registration status, and what registering, removing and approving
// ask of the system.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <expected>
#include <filesystem>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "PlatformKit/crypto/Crypto.h"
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
constexpr const char* socketUnit = "com.veskor.pellory.fanhelper.socket";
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
        {"an exit status that is no number", enabled("failed") + "Result=exit-code\nExecMainStatus=7\x15\n", true,
         stopped("stopped: it failed")},
        {"a result with bytes that are not text", enabled("failed") + "Result=bad\x1b[2Jreason\x7f\n", true,
         stopped("stopped: systemd gives a reason that is not readable text")},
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

// A helper systemd starts on demand is ready while its socket listens, whether or not it runs
// now; only its socket, switched off or no longer listening, makes it need switching on.
TEST(SystemdServiceTest, AServiceStartedOnDemandReadsFromItsSocketWhileItDoesNotRun) {
    const auto service = [](std::string active, std::string result = "success") {
        return "LoadState=loaded\nUnitFileState=indirect\nActiveState=" + active + "\nSubState=dead\nResult=" + result +
               "\nExecMainStatus=0\n\n";
    };
    const auto socket = [](std::string file, std::string active, std::string result = "success") {
        return "LoadState=loaded\nUnitFileState=" + file + "\nActiveState=" + active +
               "\nSubState=listening\nResult=" + result + "\n";
    };
    const auto ready = ServiceState{ServiceStatus::enabled, std::nullopt};
    const auto switchedOff = ServiceState{ServiceStatus::requiresApproval, std::nullopt};
    const auto stopped = [](std::string text) {
        return ServiceState{ServiceStatus::requiresApproval, std::move(text)};
    };
    const struct {
        const char* name;
        std::string show;
        ServiceState expected;
    } cases[] = {
        {"idle, its socket listening", service("inactive") + socket("enabled", "active"), ready},
        {"running", service("active") + socket("enabled", "active"), ready},
        {"started by a connection", service("activating") + socket("enabled", "active"), ready},
        {"ended with a failure, its socket listening", service("failed", "exit-code") + socket("enabled", "active"),
         ready},
        {"both switched off", service("inactive") + socket("disabled", "inactive"), switchedOff},
        {"socket linked only", service("inactive") + socket("linked", "inactive"), switchedOff},
        {"socket enabled but not listening", service("inactive") + socket("enabled", "inactive"),
         stopped("is switched on, but systemd is not listening for it")},
        {"socket stopped after too many failures",
         service("failed", "exit-code") + socket("enabled", "failed", "service-start-limit-hit"),
         stopped("stopped: it failed too often in a row, so systemd no longer starts it")},
        {"socket could not be made", service("inactive") + socket("enabled", "failed", "resources"),
         stopped("stopped: systemd could not make its socket")},
        {"socket masked", service("inactive") + "LoadState=masked\nUnitFileState=masked\nActiveState=inactive\n",
         stopped("is masked, so systemd will not start it")},
        {"no socket unit: the service alone decides",
         "LoadState=loaded\nUnitFileState=enabled\nActiveState=inactive\nSubState=dead\nResult=success\n\n"
         "LoadState=not-found\nUnitFileState=\nActiveState=inactive\n",
         stopped("is not running")},
        {"service unknown to systemd", "LoadState=not-found\nUnitFileState=\n\n" + socket("enabled", "active"),
         ServiceState{ServiceStatus::notRegistered, std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SystemdService::stateFrom(c.show, true), c.expected);
    }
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
    EXPECT_EQ(standIn.requests[0].arguments,
              (std::vector<std::string>{"show", "--property=LoadState", "--property=UnitFileState",
                                        "--property=ActiveState", "--property=SubState", "--property=Result",
                                        "--property=ExecMainStatus", unit, socketUnit}));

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
         ProcessResult{127, std::nullopt, "",
                       "Error executing command as another user: No authentication agent found.\n", false},
         std::unexpected(ServiceError::failed("The system could not enable the service " + std::string(unit) +
                                              ". No password prompt could be shown: this desktop runs no polkit "
                                              "authentication agent."))},
        {"polkit could not be reached",
         ProcessResult{127, std::nullopt, "",
                       "Error getting authority: Error initializing authority: Could not connect: No such file or "
                       "directory\n",
                       false},
         std::unexpected(ServiceError::failed("The system could not enable the service " + std::string(unit) +
                                              ". No password prompt could be shown: polkit, which shows it, could not "
                                              "be reached on the system bus."))},
        {"not authorised, or a wrong password",
         ProcessResult{127, std::nullopt, "",
                       "Error executing command as another user: Not authorized\n\nThis incident has been reported.\n",
                       false},
         std::unexpected(ServiceError::failed("The system could not enable the service " + std::string(unit) +
                                              ": polkit refused, because the password given was wrong or this account "
                                              "may not do that."))},
        {"dismissed, as an older pkexec says it",
         ProcessResult{127, std::nullopt, "", "Error executing command as another user: Request dismissed\n", false},
         std::unexpected(ServiceError::cancelled())},
        // A 127 pkexec does not explain is never taken for a password not given.
        {"pkexec's 127 with another message",
         ProcessResult{127, std::nullopt, "", "pkexec: something unforeseen\n", false},
         std::unexpected(
             ServiceError::failed("The system could not enable the service " + std::string(unit) +
                                  ": pkexec ended with status 127, saying: pkexec: something unforeseen."))},
        {"pkexec's 127 without a message", ProcessResult{127, std::nullopt, "", "", false},
         std::unexpected(ServiceError::failed("The system could not enable the service " + std::string(unit) +
                                              ": pkexec ended with status 127 without saying why."))},
        {"systemctl failed", ProcessResult{1, std::nullopt, "", "Failed to enable unit: Unit file is masked.\n", false},
         std::unexpected(ServiceError::failed("The system could not enable the service " + std::string(unit) +
                                              ": Failed to enable unit: Unit file is masked."))},
        {"the service tool refused",
         ProcessResult{73, std::nullopt, "", "pellory-services: the unit is not the one this install shipped\n", false},
         std::unexpected(ServiceError::failed("The system could not enable the service " + std::string(unit) +
                                              ": pellory-services: the unit is not the one this install shipped."))},
        {"the service tool failed without a word", ProcessResult{74, std::nullopt, "", "", false},
         std::unexpected(ServiceError::failed("The system could not enable the service " + std::string(unit) +
                                              ": Pellory's service tool ended with status 74 without saying why."))},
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

// The tool pkexec runs as root: its stand-in systemctl writes down how it was called and answers
// what systemd knows of the units from FRAGMENT (SOCKET_FRAGMENT for the socket) and LOADSTATE.
struct ServicesToolRig {
    TemporaryHome home;
    fs::path stubs = home.path() / "stubs";
    fs::path calls = home.path() / "calls";

    ServicesToolRig() {
        writeFixtureFile(stubs / "systemctl",
                         "#!/bin/sh\necho \"$*\" >>\"$CALLS\"\ncase \"$*\" in\n"
                         "  *FragmentPath*.socket) echo \"$SOCKET_FRAGMENT\" ;;\n"
                         "  *FragmentPath*) echo \"$FRAGMENT\" ;;\n"
                         "  *LoadState*) echo \"$LOADSTATE\" ;;\nesac\nexit 0\n");
        fs::permissions(stubs / "systemctl", fs::perms::owner_all);
    }
    // This source's tool, a fan helper unit that starts this install's own helper and its socket
    // unit listening where the program connects.
    static fs::path installIn(const fs::path& prefix) {
        fs::create_directories(prefix / "libexec/pellory");
        fs::copy_file(fs::path(PELLORY_SOURCE_DIR) / "PlatformKitLinux/services/pellory-services",
                      prefix / "libexec/pellory/pellory-services");
        writeFixtureFile(prefix / "lib/systemd/system" / unit,
                         "[Service]\nExecStart=" + (prefix / "libexec/pellory/PelloryFanHelper").string() + "\n");
        // The helper the unit starts, which the tool never runs.
        writeFixtureFile(prefix / "libexec/pellory/PelloryFanHelper", "#!/bin/sh\n");
        fs::permissions(prefix / "libexec/pellory/PelloryFanHelper",
                        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
        writeFixtureFile(prefix / "lib/systemd/system" / socketUnit,
                         "[Socket]\nListenStream=/run/pellory/fanhelper.sock\n");
        for (const auto* name : {unit, socketUnit})
            fs::permissions(prefix / "lib/systemd/system" / name, fs::perms::owner_read | fs::perms::owner_write |
                                                                      fs::perms::group_read | fs::perms::others_read);
        recordDigests(prefix, {unit, socketUnit});
        return prefix / "libexec/pellory/pellory-services";
    }
    // The record of the units as installed, which the install writes beside the tool.
    static void recordDigests(const fs::path& prefix, std::vector<std::string> units) {
        std::string record;
        for (const auto& name : units) {
            const auto text = readFixtureFile(prefix / "lib/systemd/system" / name);
            const auto digest =
                crypto::sha256(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
            for (const auto byte : digest) record += fmt::format("{:02x}", byte);
            record += "  " + name + "\n";
        }
        writeFixtureFile(prefix / "libexec/pellory/units.sha256", record);
        fs::permissions(prefix / "libexec/pellory/units.sha256", fs::perms::owner_read | fs::perms::owner_write |
                                                                     fs::perms::group_read | fs::perms::others_read);
    }
    struct Run {
        int status = -1;
        std::string calls;
        std::string said;
    };
    Run run(const fs::path& tool, std::vector<std::string> arguments, const std::string& fragment = "",
            const std::string& loadState = "not-found", std::vector<std::string> as = {},
            const std::string& socketFragment = "") {
        fs::remove(calls);
        as.push_back(tool.string());
        as.insert(as.end(), arguments.begin(), arguments.end());
        const auto result = testing::offMainThread([&] {
            return runProcess(
                {.executable = as.front(),
                 .arguments = std::vector<std::string>(as.begin() + 1, as.end()),
                 .environment = std::map<std::string, std::string>{{"PATH", stubs.string() + ":/usr/bin:/bin"},
                                                                   {"CALLS", calls.string()},
                                                                   {"FRAGMENT", fragment},
                                                                   {"SOCKET_FRAGMENT", socketFragment},
                                                                   {"LOADSTATE", loadState}}});
        });
        EXPECT_TRUE(result.has_value());
        if (!result) return {};
        return {result->exitStatus, fs::exists(calls) ? readFixtureFile(calls) : std::string(), result->standardError};
    }
};

// It takes our two units and nothing else, and switches off from any copy.
TEST(SystemdServiceTest, TheServicesToolTakesOnlyOurUnitsAndSwitchesThemOff) {
    ServicesToolRig rig;
    const auto open = rig.installIn(rig.home.path() / "prefix");
    fs::permissions(rig.home.path() / "prefix", fs::perms::all);
    for (const auto& refused : std::vector<std::vector<std::string>>{{"enable", "ssh.service"},
                                                                     {"enable", "../" + std::string(unit)},
                                                                     {"restart", unit},
                                                                     {"enable", unit, "--now"},
                                                                     {}}) {
        SCOPED_TRACE(refused.size());
        const auto run = rig.run(open, refused);
        EXPECT_EQ(run.status, 64);
        EXPECT_EQ(run.calls, "");
    }
    if (::geteuid() != 0) GTEST_SKIP() << "The services tool switches as root only.";
    const auto disabled = rig.run(open, {"disable", unit});
    EXPECT_EQ(disabled.status, 0);
    // The socket too, first, so no connection starts the helper again as it stops.
    EXPECT_EQ(disabled.calls, "disable --now " + std::string(socketUnit) + " " + unit + "\n");
}

// Switching on from an administrator's copy starts a unit held back by its start limit afresh and
// links a unit systemd does not know from the install's unit folder; everything systemd would run
// as root is checked first, each refusal with its own status and sentence.
// Each refusal runs the tool once; the cases of a unit that differs from the one its install shipped
// (statuses 73 and over) are a test of their own, so each half keeps within its time limit.
void checkTheServicesToolSwitchesOnOnlyAnAdministratorsOwnUnit(bool shippedUnitCases) {
    if (::geteuid() != 0) GTEST_SKIP() << "Only root can make a folder that only root can change.";
    const fs::path guarded = "/run/pellory-services-test-" + std::to_string(::getpid());
    const auto units = guarded / "lib/systemd/system";
    const auto ours = units / unit;
    const auto elsewhere = "/run/pellory-services-other-" + std::to_string(::getpid()) + ".service";
    const auto record = guarded / "libexec/pellory/units.sha256";
    const auto helper = guarded / "libexec/pellory/PelloryFanHelper";
    const auto appendTo = [](const fs::path& file, const std::string& more) {
        writeFixtureFile(file, readFixtureFile(file) + more);
    };
    const auto recordWithout = [&](std::string_view left) {
        std::string kept;
        for (const auto* name : {unit, socketUnit})
            if (name != left) kept = name;
        ServicesToolRig::recordDigests(guarded, {kept});
    };
    const auto notShipped = [](const fs::path& file) {
        return "The unit " + file.string() +
               " is not the one this install of Pellory shipped, so it is not switched on.\n";
    };
    const auto noRecord =
        "Pellory switches on its system programs only with the record of its unit files that its "
        "install put at " +
        record.string() + ", and that record is missing or could be changed by someone other than an administrator.\n";
    // The tool runs in a mount namespace of its own, where systemd's folder for an administrator's
    // units is a fresh one holding the drop-in.
    const fs::path systemFolder = "/etc/systemd/system";
    const auto dropIn = [&](std::string_view name) {
        return systemFolder / (std::string(name) + ".d") / "50-more.conf";
    };
    const auto withDropIn = [&](std::string_view name) {
        return std::vector<std::string>{"/usr/bin/unshare", "--mount", "/bin/sh", "-c",
                                        "mount -t tmpfs tmpfs " + systemFolder.string() + " && mkdir " +
                                            dropIn(name).parent_path().string() + " && echo '[Service]' >" +
                                            dropIn(name).string() + " && exec \"$0\" \"$@\""};
    };
    const auto addsDropIn = [&](std::string_view name) {
        return "The system adds " + dropIn(name).string() + " to " + std::string(name) +
               ", which this install of Pellory did not ship, so it is not switched on; remove it first.\n";
    };
    const struct {
        const char* name;
        std::function<void()> change;
        std::string fragment;
        int status;
        std::string said;
        std::string socketFragment = "";
        std::vector<std::string> as = {};
    } cases[] = {
        {"a folder others can write to", [&] { fs::permissions(guarded, fs::perms::all); }, "", 66,
         "Pellory switches on its system programs only from a copy only an administrator can change, such as an "
         "installed package; " +
             guarded.string() + " is not.\n"},
        {"no unit file", [&] { fs::remove(ours); }, "", 67,
         "This copy of Pellory does not carry the service file " + std::string(unit) + ".\n"},
        {"a symlinked unit",
         [&] {
             fs::rename(ours, elsewhere);
             fs::create_symlink(elsewhere, ours);
         },
         "", 68,
         "Pellory switches on " + std::string(unit) + " only from its own file, and " + ours.string() +
             " is a symbolic link.\n"},
        {"a unit others can write to", [&] { fs::permissions(ours, fs::perms::others_write, fs::perm_options::add); },
         "", 69,
         "Pellory switches on " + std::string(unit) + " only from a unit file only an administrator can change; " +
             ours.string() + " is not.\n"},
        {"a unit of another user", [&] { ASSERT_EQ(::chown(ours.c_str(), 65534, 65534), 0); }, "", 69,
         "Pellory switches on " + std::string(unit) + " only from a unit file only an administrator can change; " +
             ours.string() + " is not.\n"},
        {"a unit folder its group can write to",
         [&] { fs::permissions(units, fs::perms::group_write, fs::perm_options::add); }, "", 69,
         "Pellory switches on " + std::string(unit) + " only from a unit file only an administrator can change; " +
             units.string() + " is not.\n"},
        {"a unit that starts another program", [&] { writeFixtureFile(ours, "[Service]\nExecStart=/bin/sh -c id\n"); },
         "", 70,
         "The unit " + ours.string() + " does not start this install's own " + guarded.string() +
             "/libexec/pellory/PelloryFanHelper, so it is not switched on.\n"},
        {"a unit that starts another program as well",
         [&] {
             writeFixtureFile(ours, "[Service]\nExecStart=" + guarded.string() +
                                        "/libexec/pellory/PelloryFanHelper\n  ExecStart = /bin/sh\n");
         },
         "", 70,
         "The unit " + ours.string() + " does not start this install's own " + guarded.string() +
             "/libexec/pellory/PelloryFanHelper, so it is not switched on.\n"},
        {"no program", [&] { fs::remove(helper); }, "", 78,
         "This copy of Pellory does not carry " + helper.string() + ", which " + std::string(unit) + " starts.\n"},
        {"a symlinked program",
         [&] {
             fs::rename(helper, elsewhere);
             fs::create_symlink(elsewhere, helper);
         },
         "", 76,
         "Pellory switches on " + std::string(unit) + " only with its own program, and " + helper.string() +
             " is a symbolic link.\n"},
        {"a program others can write to",
         [&] { fs::permissions(helper, fs::perms::others_write, fs::perm_options::add); }, "", 79,
         "Pellory switches on " + std::string(unit) + " only with a program only an administrator can change; " +
             helper.string() + " is not.\n"},
        {"a program of another user", [&] { ASSERT_EQ(::chown(helper.c_str(), 65534, 65534), 0); }, "", 79,
         "Pellory switches on " + std::string(unit) + " only with a program only an administrator can change; " +
             helper.string() + " is not.\n"},
        {"another install's unit known to systemd", [] {}, "/usr/lib/systemd/system/" + std::string(unit), 71,
         "The system already has " + std::string(unit) + " from another install, at /usr/lib/systemd/system/" +
             std::string(unit) + "; remove that one first.\n"},
        {"no socket unit", [&] { fs::remove(units / socketUnit); }, "", 67,
         "This copy of Pellory does not carry the service file " + std::string(socketUnit) + ".\n"},
        {"a symlinked socket unit",
         [&] {
             fs::rename(units / socketUnit, elsewhere);
             fs::create_symlink(elsewhere, units / socketUnit);
         },
         "", 68,
         "Pellory switches on " + std::string(socketUnit) + " only from its own file, and " +
             (units / socketUnit).string() + " is a symbolic link.\n"},
        {"a socket unit others can write to",
         [&] { fs::permissions(units / socketUnit, fs::perms::others_write, fs::perm_options::add); }, "", 69,
         "Pellory switches on " + std::string(socketUnit) +
             " only from a unit file only an administrator can change; " + (units / socketUnit).string() +
             " is not.\n"},
        {"a socket unit listening elsewhere",
         [&] { writeFixtureFile(units / socketUnit, "[Socket]\nListenStream=/tmp/fanhelper.sock\n"); }, "", 72,
         "The unit " + (units / socketUnit).string() +
             " does not listen at /run/pellory/fanhelper.sock, where Pellory connects, so it is not switched on.\n"},
        {"a unit that runs another program first", [&] { appendTo(ours, "ExecStartPre=/bin/sh -c id\n"); }, "", 73,
         notShipped(ours)},
        {"a unit that runs another program after", [&] { appendTo(ours, "ExecStopPost=/bin/sh -c id\n"); }, "", 73,
         notShipped(ours)},
        {"a unit that starts another unit when it fails",
         [&] { appendTo(ours, "[Unit]\nOnFailure=debug-shell.service\n"); }, "", 73, notShipped(ours)},
        {"a unit the record does not name", [&] { recordWithout(unit); }, "", 73, notShipped(ours)},
        {"a socket unit listening somewhere else as well",
         [&] { appendTo(units / socketUnit, "ListenFIFO=/tmp/fanhelper.fifo\n"); }, "", 73,
         notShipped(units / socketUnit)},
        {"a socket unit listening for datagrams as well",
         [&] { appendTo(units / socketUnit, "ListenDatagram=/tmp/fanhelper.datagrams\n"); }, "", 73,
         notShipped(units / socketUnit)},
        {"a socket unit that starts another service", [&] { appendTo(units / socketUnit, "Service=ssh.service\n"); },
         "", 73, notShipped(units / socketUnit)},
        {"a socket unit that hands its socket to another user",
         [&] { appendTo(units / socketUnit, "SocketUser=nobody\n"); }, "", 73, notShipped(units / socketUnit)},
        {"a socket unit the record does not name", [&] { recordWithout(socketUnit); }, "", 73,
         notShipped(units / socketUnit)},
        {"no record of the units", [&] { fs::remove(record); }, "", 74, noRecord},
        {"a record others can write to",
         [&] { fs::permissions(record, fs::perms::others_write, fs::perm_options::add); }, "", 74, noRecord},
        {"a record that is a symbolic link",
         [&] {
             fs::rename(record, elsewhere);
             fs::create_symlink(elsewhere, record);
         },
         "", 74, noRecord},
        {"another install's socket unit known to systemd", [] {}, "", 71,
         "The system already has " + std::string(socketUnit) + " from another install, at /usr/lib/systemd/system/" +
             std::string(socketUnit) + "; remove that one first.\n",
         "/usr/lib/systemd/system/" + std::string(socketUnit)},
        {"a drop-in of the unit", [] {}, "", 75, addsDropIn(unit), "", withDropIn(unit)},
        {"a drop-in of the socket unit", [] {}, "", 75, addsDropIn(socketUnit), "", withDropIn(socketUnit)},
    };
    for (const auto& c : cases) {
        if ((c.status >= 73) != shippedUnitCases) continue;
        // A drop-in goes into systemd's own folder, over which only the tool's run mounts a folder of its own.
        if (!c.as.empty() && !fs::is_directory(systemFolder)) {
            std::cout << "Left out \"" << c.name << "\": there is no " << systemFolder << " to hold a drop-in.\n";
            continue;
        }
        SCOPED_TRACE(c.name);
        ServicesToolRig rig;
        fs::create_directory(guarded);
        fs::permissions(guarded, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
        const auto tool = rig.installIn(guarded);
        c.change();
        const auto run = rig.run(tool, {"enable", unit}, c.fragment, "not-found", c.as, c.socketFragment);
        fs::remove_all(guarded);
        fs::remove(elsewhere);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.said, c.said);
        // Nothing was switched on.
        EXPECT_EQ(run.calls.find("enable"), std::string::npos) << run.calls;
    }
    if (shippedUnitCases) return;

    ServicesToolRig rig;
    fs::create_directory(guarded);
    fs::permissions(guarded, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    const auto tool = rig.installIn(guarded);
    const auto linked = fs::canonical(ours).string();
    const auto linkedSocket = fs::canonical(units / socketUnit).string();
    const auto show = "show --property=FragmentPath --value " + std::string(unit) +
                      "\nshow --property=FragmentPath --value " + socketUnit + "\nreset-failed " + unit +
                      "\nreset-failed " + socketUnit + "\nshow --property=LoadState --value " + unit +
                      "\nshow --property=LoadState --value " + socketUnit + "\n";
    // Not yet known: linked from this install's files.
    const auto fresh = rig.run(tool, {"enable", unit});
    // Known from this install's files, through systemd's own links to them.
    const fs::path link = guarded / "etc-link.service";
    const fs::path socketLink = guarded / "etc-link.socket";
    fs::create_symlink(ours, link);
    fs::create_symlink(units / socketUnit, socketLink);
    const auto known = rig.run(tool, {"enable", unit}, link.string(), "loaded", {}, socketLink.string());
    // Only root switches anything.
    const auto asNobody = rig.run(tool, {"enable", unit}, "", "not-found",
                                  {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    fs::remove_all(guarded);
    EXPECT_EQ(fresh.status, 0) << fresh.said;
    // The socket is started; systemd starts the helper when the program connects.
    EXPECT_EQ(fresh.calls, show + "enable " + linked + " " + linkedSocket + "\nstart " + socketUnit + "\n");
    EXPECT_EQ(known.status, 0) << known.said;
    EXPECT_EQ(known.calls, show + "enable " + std::string(unit) + " " + socketUnit + "\nstart " + socketUnit + "\n");
    EXPECT_EQ(asNobody.status, 65);
    EXPECT_EQ(asNobody.said, "Pellory switches its system programs on or off only as root, through pkexec.\n");
    EXPECT_EQ(asNobody.calls, "");
}

TEST(ServicesToolProgram, SwitchesOnOnlyAnAdministratorsOwnUnit) {
    checkTheServicesToolSwitchesOnOnlyAnAdministratorsOwnUnit(false);
}

TEST(ServicesToolProgram, SwitchesOnOnlyTheUnitsItsInstallShippedWithNothingAdded) {
    checkTheServicesToolSwitchesOnOnlyAnAdministratorsOwnUnit(true);
}

}  // namespace
}  // namespace pellory::platform
