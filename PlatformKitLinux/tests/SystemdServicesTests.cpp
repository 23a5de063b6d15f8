// The systemd backend of our system services, over a stand-in for systemctl and pkexec: how
// systemd's answers read as a registration status, and what registering, removing and approving
// ask of the system.
#include <gtest/gtest.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "PlatformKit/testing/TemporaryHome.h"
#include "PlatformKitLinux/services/SystemdServices.h"

namespace pellory::platform {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryHome;
using testing::writeFixtureFile;

constexpr const char* unit = "com.veskor.pellory.fanhelper.service";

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

TEST(SystemdServiceTest, SystemdsAnswersReadAsTheFourRegistrationStates) {
    const struct {
        const char* show;
        bool shipped;
        ServiceStatus expected;
    } cases[] = {
        {"LoadState=not-found\nUnitFileState=\n", false, ServiceStatus::notFound},
        {"LoadState=not-found\nUnitFileState=\n", true, ServiceStatus::notRegistered},
        {"LoadState=loaded\nUnitFileState=disabled\n", true, ServiceStatus::requiresApproval},
        {"LoadState=loaded\nUnitFileState=linked\n", true, ServiceStatus::requiresApproval},
        {"LoadState=masked\nUnitFileState=masked\n", true, ServiceStatus::requiresApproval},
        {"LoadState=loaded\nUnitFileState=enabled\n", false, ServiceStatus::enabled},
        {"LoadState=loaded\nUnitFileState=enabled-runtime\n", true, ServiceStatus::enabled},
        {"LoadState=bad-setting\nUnitFileState=disabled\n", true, static_cast<ServiceStatus>(4)},
        {"LoadState=loaded\nUnitFileState=bad\n", true, static_cast<ServiceStatus>(4)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SystemdService::statusFrom(c.show, c.shipped), c.expected) << c.show << c.shipped;
    }

    TemporaryHome home;
    const auto shipped = home.path() / unit;
    StandIn standIn;
    SystemdService service(unit, {home.path() / "missing" / unit, shipped}, standIn.runner());
    EXPECT_EQ(service.status(), ServiceStatus::notFound);
    writeFixtureFile(shipped, "[Unit]\n");
    EXPECT_EQ(service.status(), ServiceStatus::notRegistered);
    ASSERT_FALSE(standIn.requests.empty());
    EXPECT_EQ(standIn.requests[0].arguments,
              (std::vector<std::string>{"show", "--property=LoadState", "--property=UnitFileState", unit}));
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
        {"not authorised",
         ProcessResult{127, std::nullopt, "", "Error executing command as another user: Not authorized", false},
         std::unexpected(ServiceError::failed("The system could not enable the service " + std::string(unit) +
                                              ": the administrator's password was not given."))},
        {"systemctl failed", ProcessResult{1, std::nullopt, "", "Failed to enable unit: Unit file is masked.\n", false},
         std::unexpected(ServiceError::failed("The system could not enable the service " + std::string(unit) +
                                              ": Failed to enable unit: Unit file is masked."))},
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
        auto service = std::make_shared<SystemdService>(unit, std::vector<fs::path>{shipped}, standIn.runner(),
                                                        StandIn::inline_());
        EXPECT_EQ(service->registerService(), c.expected);
        ASSERT_EQ(standIn.requests.size(), 2u);
        // A unit systemd does not know yet is named by the file this copy ships.
        EXPECT_EQ(standIn.requests[1].executable, "pkexec");
        EXPECT_EQ(standIn.requests[1].arguments,
                  (std::vector<std::string>{"systemctl", "enable", "--now", shipped.string()}));
    }
}

TEST(SystemdServiceTest, RemovingDisablesTheUnitAndApprovingEnablesItOffTheCallersThread) {
    TemporaryHome home;
    StandIn standIn;
    standIn.show = "LoadState=loaded\nUnitFileState=disabled\n";
    std::vector<std::function<void()>> queued;
    auto service =
        std::make_shared<SystemdService>(unit, std::vector<fs::path>{home.path() / unit}, standIn.runner(),
                                         [&](std::function<void()> work) { queued.push_back(std::move(work)); });

    std::optional<std::expected<void, ServiceError>> removed;
    service->unregisterService([&](std::expected<void, ServiceError> result) { removed = result; });
    service->openApproval();
    EXPECT_TRUE(standIn.requests.empty());  // both wait for the user: never on the caller's thread
    ASSERT_EQ(queued.size(), 2u);
    for (auto& work : queued) work();
    ASSERT_TRUE(removed);
    EXPECT_TRUE(removed->has_value());
    std::vector<std::vector<std::string>> pkexecCalls;
    for (const auto& request : standIn.requests)
        if (request.executable == "pkexec") pkexecCalls.push_back(request.arguments);
    EXPECT_EQ(pkexecCalls, (std::vector<std::vector<std::string>>{{"systemctl", "disable", "--now", unit},
                                                                  {"systemctl", "enable", "--now", unit}}));
}

TEST(SystemdServiceTest, ServicesAreLookedForInTheProgramsOwnUnitFolder) {
    TemporaryHome home;
    const auto units = home.path() / "usr/lib/systemd/system";
    writeFixtureFile(units / unit, "[Unit]\n");
    SystemdServices services(units);
    auto service = services.service(unit);
    // Whatever systemd says here, a shipped unit is at least known to this copy.
    EXPECT_NE(service->status(), ServiceStatus::notFound);
}

}  // namespace
}  // namespace pellory::platform
