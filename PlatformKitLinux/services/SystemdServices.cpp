#include "PlatformKitLinux/services/SystemdServices.h"

#include <string.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <sstream>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "PlatformKit/dispatch/MainThreadGuard.h"
#include "PlatformKit/dispatch/WorkQueue.h"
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

SystemdService::SystemdService(std::string unitName, std::vector<fs::path> shippedUnits, fs::path tool, Runner runner,
                               Background background)
    : unitName_(std::move(unitName)),
      shippedUnits_(std::move(shippedUnits)),
      tool_(std::move(tool)),
      runner_(std::move(runner)),
      background_(std::move(background)) {
    if (!background_)
        background_ = [](std::function<void()> work) {
            // Switching a service waits for the password; one at a time, and quit waits for it.
            static auto* const queue = new WorkQueue("com.veskor.pellory.services", Qos::userInitiated);
            queue->write(std::move(work));
        };
}

std::optional<fs::path> SystemdService::shippedUnit() const {
    for (const auto& path : shippedUnits_) {
        std::error_code error;
        if (fs::is_regular_file(path, error)) return path;
    }
    return std::nullopt;
}

namespace {

std::optional<int> unitNumber(const std::string& text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string signalName(const std::string& number) {
    const auto value = unitNumber(number);
    if (!value || *value <= 0) return {};
    if (const char* name = ::sigabbrev_np(*value)) return std::string(" (signal ") + name + ")";
    return " (signal " + number + ")";
}

// Why systemd's last run of the unit ended, from its Result and main process's exit.
std::string unitEndReason(const std::map<std::string, std::string>& unit) {
    const auto get = [&](const char* key) {
        const auto found = unit.find(key);
        return found == unit.end() ? std::string() : found->second;
    };
    const auto result = get("Result");
    const auto status = get("ExecMainStatus");
    if (result == "exit-code") {
        const auto code = unitNumber(status);
        return !code || *code == 0 ? "it failed" : "it exited with status " + std::to_string(*code);
    }
    if (result == "signal") return "it crashed" + signalName(status);
    if (result == "core-dump") return "it crashed and dumped core" + signalName(status);
    if (result == "start-limit-hit") return "it failed too often in a row, so systemd no longer restarts it";
    if (result == "timeout") return "it did not start or stop in time";
    if (result == "watchdog") return "it stopped answering systemd's watchdog";
    if (result == "oom-kill") return "the kernel ended it for want of memory";
    if (result == "resources") return "systemd could not set up what it needs to run";
    if (result == "success" || result.empty()) return "it ended";
    // Quoted only as systemd writes its results, so that no stray byte reaches the sentence.
    const bool word = std::ranges::all_of(result, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    });
    if (!word) return "systemd gives a reason that is not readable text";
    return "systemd gives the reason \"" + result + "\"";
}

}  // namespace

namespace {

using UnitProperties = std::map<std::string, std::string>;

// `systemctl show` prints each unit asked for as a block of lines, the blocks apart by a blank line.
std::vector<UnitProperties> unitBlocks(const std::string& show) {
    std::vector<UnitProperties> blocks(1);
    std::istringstream lines(show);
    for (std::string line; std::getline(lines, line);) {
        if (trimmed(line).empty()) {
            if (!blocks.back().empty()) blocks.emplace_back();
            continue;
        }
        if (const auto equals = line.find('='); equals != std::string::npos)
            blocks.back()[line.substr(0, equals)] = trimmed(line.substr(equals + 1));
    }
    if (blocks.size() > 1 && blocks.back().empty()) blocks.pop_back();
    return blocks;
}

std::string property(const UnitProperties& unit, const char* key) {
    const auto found = unit.find(key);
    return found == unit.end() ? std::string() : found->second;
}

bool isEnabledFileState(const std::string& file) {
    return file == "enabled" || file == "enabled-runtime" || file == "static" || file == "alias" ||
           file == "generated" || file == "transient";
}

bool isMasked(const UnitProperties& unit) {
    const auto file = property(unit, "UnitFileState");
    return property(unit, "LoadState") == "masked" || file == "masked" || file == "masked-runtime";
}

// Why systemd stopped listening on the socket that starts the service.
std::string socketEndReason(const UnitProperties& socket) {
    const auto result = property(socket, "Result");
    if (result == "service-start-limit-hit" || result == "trigger-limit-hit")
        return "it failed too often in a row, so systemd no longer starts it";
    if (result == "resources") return "systemd could not make its socket";
    return unitEndReason(socket);
}

}  // namespace

ServiceState SystemdService::stateFrom(const std::string& show, bool shipped) {
    const auto blocks = unitBlocks(show);
    const auto& unit = blocks.front();
    const auto get = [&](const char* key) { return property(unit, key); };
    const auto load = get("LoadState"), file = get("UnitFileState"), active = get("ActiveState");
    const auto registered = [](std::optional<std::string> notRunning) {
        return notRunning ? ServiceState{ServiceStatus::requiresApproval, std::move(notRunning)}
                          : ServiceState{ServiceStatus::enabled, std::nullopt};
    };
    if (load == "not-found" || load.empty())
        return {shipped ? ServiceStatus::notRegistered : ServiceStatus::notFound, std::nullopt};
    // A service systemd starts on demand is ready while its socket listens, running or not.
    const UnitProperties* socket = nullptr;
    if (blocks.size() > 1 && property(blocks[1], "LoadState") != "not-found" &&
        !property(blocks[1], "LoadState").empty())
        socket = &blocks[1];
    if (isMasked(unit) || (socket && isMasked(*socket)))
        return {ServiceStatus::requiresApproval, "is masked, so systemd will not start it"};
    if (load != "loaded") return {unknownStatus, std::nullopt};
    if (socket) {
        if (property(*socket, "LoadState") != "loaded") return {unknownStatus, std::nullopt};
        if (active == "active" || active == "reloading") return registered(std::nullopt);
        if (active == "activating" && get("SubState") == "auto-restart")
            return registered("stopped: " + unitEndReason(unit) + "; systemd will start it again");
        if (active == "deactivating") return registered("is stopping");
        const auto socketFile = property(*socket, "UnitFileState");
        if (socketFile == "disabled" || socketFile == "linked" || socketFile == "linked-runtime" ||
            socketFile == "indirect")
            return {ServiceStatus::requiresApproval, std::nullopt};
        if (!isEnabledFileState(socketFile)) return {unknownStatus, std::nullopt};
        const auto listening = property(*socket, "ActiveState");
        // Listening: systemd starts the service on the next connection, after any end of its own.
        if (listening == "active" || listening == "reloading") return registered(std::nullopt);
        if (listening == "activating") return registered("is still starting");
        if (listening == "deactivating") return registered("is stopping");
        if (listening == "failed") return registered("stopped: " + socketEndReason(*socket));
        if (listening == "inactive") return registered("is switched on, but systemd is not listening for it");
        return {unknownStatus, std::nullopt};
    }
    if (file == "disabled" || file == "linked" || file == "linked-runtime" || file == "indirect")
        return {ServiceStatus::requiresApproval, std::nullopt};
    if (!isEnabledFileState(file)) return {unknownStatus, std::nullopt};
    // Enabled: only a running unit is ready.
    if (active == "active" || active == "reloading") return registered(std::nullopt);
    if (active == "activating" && get("SubState") == "auto-restart")
        return registered("stopped: " + unitEndReason(unit) + "; systemd will start it again");
    if (active == "activating") return registered("is still starting");
    if (active == "deactivating") return registered("is stopping");
    if (active == "failed") return registered("stopped: " + unitEndReason(unit));
    if (active == "inactive")
        return registered(get("Result") == "success" || get("Result").empty() ? std::string("is not running")
                                                                              : "stopped: " + unitEndReason(unit));
    return {unknownStatus, std::nullopt};
}

ServiceState SystemdService::state() {
    expectOffMainThread("systemctl show");
    const bool shipped = shippedUnit().has_value();
    // The socket that starts the unit on demand, when there is one, is read in the same call.
    const auto run = runner_({.executable = "systemctl",
                              .arguments = {"show", "--property=LoadState", "--property=UnitFileState",
                                            "--property=ActiveState", "--property=SubState", "--property=Result",
                                            "--property=ExecMainStatus", unitName_, socketName()},
                              .timeout = seconds(5)});
    // Without a running systemd there is no place for the unit at all.
    if (!run || run->exitStatus != 0 || run->timedOut)
        return {shipped ? ServiceStatus::notRegistered : ServiceStatus::notFound, std::nullopt};
    return stateFrom(run->standardOutput, shipped);
}

std::string SystemdService::socketName() const {
    constexpr std::string_view suffix = ".service";
    const std::string_view name = unitName_;
    return std::string(name.ends_with(suffix) ? name.substr(0, name.size() - suffix.size()) : name) + ".socket";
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
    if (run->timedOut)
        return std::unexpected(ServiceError::failed("The system could not " + doing +
                                                    ": the administrator's password was not given within " +
                                                    std::to_string(static_cast<int>(passwordWait / 60)) + " minutes."));
    if (run->exitStatus == 126) return std::unexpected(ServiceError::cancelled());
    // pkexec ends with 127 for a missing prompt, an unreachable polkit, a refusal and (in older
    // versions) a dismissed prompt alike; only its own message tells them apart, and one it does not
    // explain is never taken for any of them.
    const auto said = [&](std::string_view words) { return run->standardError.find(words) != std::string::npos; };
    if (run->exitStatus == 127 && said("Request dismissed")) return std::unexpected(ServiceError::cancelled());
    if (run->exitStatus == 127 && said("No authentication agent"))
        return std::unexpected(ServiceError::failed(
            "The system could not " + doing +
            ". No password prompt could be shown: this desktop runs no polkit authentication agent."));
    if (run->exitStatus == 127 && (said("Could not connect") || said("Error getting authority")))
        return std::unexpected(ServiceError::failed(
            "The system could not " + doing +
            ". No password prompt could be shown: polkit, which shows it, could not be reached on the system bus."));
    if (run->exitStatus == 127 && said("Not authorized"))
        return std::unexpected(ServiceError::failed("The system could not " + doing +
                                                    ": polkit refused, because the password given was wrong or this "
                                                    "account may not do that."));
    const auto detail = trimmed(run->standardError);
    if (run->exitStatus == 127)
        return std::unexpected(ServiceError::failed(
            "The system could not " + doing + ": pkexec ended with status 127" +
            (detail.empty() ? std::string(" without saying why.") : ", saying: " + sentence(detail))));
    // The tool's own refusals (64 to 75) and systemctl's failures say why themselves.
    return std::unexpected(ServiceError::failed(
        "The system could not " + doing + ": " +
        (detail.empty()
             ? "Pellory's service tool ended with status " + std::to_string(run->exitStatus) + " without saying why."
             : sentence(detail))));
}

std::expected<void, ServiceError> SystemdService::enable() {
    expectOffMainThread("pkexec pellory-services enable");
    // A unit systemd does not know yet is linked from the shipped file by the tool.
    if (const auto now = status(); now == ServiceStatus::notRegistered || now == ServiceStatus::notFound) {
        if (!shippedUnit())
            return std::unexpected(ServiceError::failed("This copy of Pellory does not carry the service file " +
                                                        unitName_ + ", so there is nothing to install."));
    }
    return outcome(runner_({.executable = pkexec,
                            .arguments = {tool_.string(), "enable", unitName_},
                            .timeout = seconds(passwordWait)}),
                   "enable the service " + unitName_);
}

std::expected<void, ServiceError> SystemdService::registerService() { return enable(); }

void SystemdService::unregisterService(Completion completion) {
    background_([self = shared_from_this(), completion = std::move(completion)] {
        expectOffMainThread("pkexec pellory-services disable");
        // Removing waits for the password exactly as long as registering does.
        completion(outcome(self->runner_({.executable = pkexec,
                                          .arguments = {self->tool_.string(), "disable", self->unitName_},
                                          .timeout = seconds(passwordWait)}),
                           "remove the service " + self->unitName_));
    });
}

void SystemdService::openApproval() {
    background_([self = shared_from_this()] {
        if (auto done = self->enable(); !done)
            log().notice("Allowing {public}: {public}", self->unitName_, done.error().message);
    });
}

SystemdServices::SystemdServices(fs::path unitFolder, fs::path tool)
    : unitFolder_(std::move(unitFolder)), tool_(std::move(tool)) {}

std::shared_ptr<SystemService> SystemdServices::service(std::string_view unitName) {
    return std::make_shared<SystemdService>(std::string(unitName), std::vector<fs::path>{unitFolder_ / unitName},
                                            tool_);
}

}  // namespace pellory::platform
