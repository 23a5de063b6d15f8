#include "PlatformKitLinux/services/SystemdServices.h"

#include <sstream>
#include <string_view>
#include <system_error>
#include <utility>

#include "PlatformKit/dispatch/GlobalQueue.h"
#include "PlatformKit/log/Log.h"

namespace pellory::platform {

namespace fs = std::filesystem;

namespace {

const Logger& log() {
    static const Logger logger("com.veskor.pellory", "services");
    return logger;
}

// A status this program does not know: the unit is in a state systemd could not load.
constexpr auto unknownStatus = static_cast<ServiceStatus>(4);

std::string trimmed(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r')) text.remove_suffix(1);
    while (!text.empty() && (text.front() == '\n' || text.front() == ' ')) text.remove_prefix(1);
    return std::string(text);
}

std::string sentence(std::string text) {
    if (!text.empty() && text.back() != '.') text += '.';
    return text;
}

}  // namespace

SystemdService::SystemdService(std::string unitName, std::vector<fs::path> shippedUnits, Runner runner,
                               Background background)
    : unitName_(std::move(unitName)),
      shippedUnits_(std::move(shippedUnits)),
      runner_(std::move(runner)),
      background_(std::move(background)) {
    if (!background_)
        background_ = [](std::function<void()> work) {
            GlobalQueue::shared(Qos::userInitiated).async(std::move(work));
        };
}

std::optional<fs::path> SystemdService::shippedUnit() const {
    for (const auto& path : shippedUnits_) {
        std::error_code error;
        if (fs::is_regular_file(path, error)) return path;
    }
    return std::nullopt;
}

ServiceStatus SystemdService::statusFrom(const std::string& show, bool shipped) {
    std::string load, file;
    std::istringstream lines(show);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("LoadState=")) load = trimmed(line.substr(10));
        if (line.starts_with("UnitFileState=")) file = trimmed(line.substr(14));
    }
    if (load == "not-found" || load.empty()) return shipped ? ServiceStatus::notRegistered : ServiceStatus::notFound;
    if (load == "masked") return ServiceStatus::requiresApproval;
    if (load != "loaded") return unknownStatus;
    if (file == "enabled" || file == "enabled-runtime" || file == "static" || file == "alias" || file == "generated" ||
        file == "transient")
        return ServiceStatus::enabled;
    if (file == "disabled" || file == "linked" || file == "linked-runtime" || file == "indirect" || file == "masked" ||
        file == "masked-runtime")
        return ServiceStatus::requiresApproval;
    return unknownStatus;
}

ServiceStatus SystemdService::status() {
    const bool shipped = shippedUnit().has_value();
    const auto run = runner_({.executable = "systemctl",
                              .arguments = {"show", "--property=LoadState", "--property=UnitFileState", unitName_},
                              .timeout = seconds(5)});
    // Without a running systemd there is no place for the unit at all.
    if (!run || run->exitStatus != 0 || run->timedOut)
        return shipped ? ServiceStatus::notRegistered : ServiceStatus::notFound;
    return statusFrom(run->standardOutput, shipped);
}

std::expected<void, ServiceError> SystemdService::outcome(const std::expected<ProcessResult, ProcessError>& run,
                                                          const std::string& doing) {
    if (!run) {
        if (run.error().kind == ProcessError::Kind::notFound)
            return std::unexpected(ServiceError::failed("The system could not " + doing +
                                                        ": pkexec, which asks for an administrator's password, is "
                                                        "not installed."));
        return std::unexpected(
            ServiceError::failed("The system could not " + doing + ": " + sentence(run.error().description())));
    }
    if (run->exitStatus == 0) return {};
    if (run->exitStatus == 126) return std::unexpected(ServiceError::cancelled());
    if (run->exitStatus == 127)
        return std::unexpected(
            ServiceError::failed("The system could not " + doing + ": the administrator's password was not given."));
    const auto detail = trimmed(run->standardError);
    return std::unexpected(ServiceError::failed(
        "The system could not " + doing + ": " +
        (detail.empty() ? "systemctl ended with status " + std::to_string(run->exitStatus) + "." : sentence(detail))));
}

std::expected<void, ServiceError> SystemdService::enable() {
    // A unit systemd does not know yet is named by its shipped file, which links and enables it.
    std::string unit = unitName_;
    if (const auto now = status(); now == ServiceStatus::notRegistered || now == ServiceStatus::notFound) {
        const auto shipped = shippedUnit();
        if (!shipped)
            return std::unexpected(ServiceError::failed("This copy of Pellory does not carry the service file " +
                                                        unitName_ + ", so there is nothing to install."));
        unit = shipped->string();
    }
    return outcome(runner_({.executable = "pkexec", .arguments = {"systemctl", "enable", "--now", unit}}),
                   "enable the service " + unitName_);
}

std::expected<void, ServiceError> SystemdService::registerService() { return enable(); }

void SystemdService::unregisterService(Completion completion) {
    background_([self = shared_from_this(), completion = std::move(completion)] {
        completion(outcome(
            self->runner_({.executable = "pkexec", .arguments = {"systemctl", "disable", "--now", self->unitName_}}),
            "remove the service " + self->unitName_));
    });
}

void SystemdService::openApproval() {
    background_([self = shared_from_this()] {
        if (auto done = self->enable(); !done)
            log().notice("Allowing {public}: {public}", self->unitName_, done.error().message);
    });
}

SystemdServices::SystemdServices(fs::path unitFolder) : unitFolder_(std::move(unitFolder)) {}

std::shared_ptr<SystemService> SystemdServices::service(std::string_view unitName) {
    return std::make_shared<SystemdService>(std::string(unitName), std::vector<fs::path>{unitFolder_ / unitName});
}

}  // namespace pellory::platform
