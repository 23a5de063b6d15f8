#pragma once
// Our system services as systemd units. The unit file ships with the program; how its
// registration reads:
//   the unit file is neither known to systemd nor shipped      -> not found
//   shipped, but systemd does not know the unit                 -> not registered
//   known to systemd but not enabled (disabled, linked, masked) -> requires approval
//   enabled and running (active)                                -> enabled
//   enabled but not running (failed, crashed, start limit hit,
//   inactive, starting), or masked                              -> requires approval, with why
// A unit systemd starts on demand through its socket unit (the same name, ".socket") reads from the
// socket while it is not running: a socket switched on and listening is enabled, one not switched
// on requires approval, one that stopped listening requires approval, with why.
// Registering, removing and approving need root and ask through /usr/bin/pkexec (never one found
// on the user's PATH), which runs the install's own `pellory-services` (exit 126: the user
// cancelled; 127: no agent, not authorised or dismissed, told apart by its message); approving is
// enabling and starting the unit, so "showing where it is allowed" is that prompt. pkexec is given
// passwordWait for both, then ended.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PlatformKit/process/ChildProcess.h"
#include "PlatformKit/services/SystemService.h"

namespace pellory::platform {

class SystemdService final : public SystemService, public std::enable_shared_from_this<SystemdService> {
public:
    using Runner = std::function<std::expected<ProcessResult, ProcessError>(const ProcessRequest&)>;
    // Runs work that waits for the user off the caller's thread.
    using Background = std::function<void(std::function<void()>)>;
    // The system's own: a pkexec earlier on the user's PATH would see the password.
    static constexpr const char* pkexec = "/usr/bin/pkexec";

    // `shippedUnits`: where this copy may carry the unit file, first found wins. `tool`: the
    // install's pellory-services, which enables or disables the unit as root.
    SystemdService(std::string unitName, std::vector<std::filesystem::path> shippedUnits, std::filesystem::path tool,
                   Runner runner = runProcess, Background background = {});

    ServiceState state() override;
    std::expected<void, ServiceError> registerService() override;
    void unregisterService(Completion completion) override;
    void openApproval() override;

    // `systemctl show` output (LoadState, UnitFileState, ActiveState, SubState, Result and
    // ExecMainStatus lines) of the unit, then of its socket unit, read as a state.
    static ServiceState stateFrom(const std::string& show, bool shipped);
    // A pkexec run read as an outcome; `doing` completes "The system could not … ".
    static std::expected<void, ServiceError> outcome(const std::expected<ProcessResult, ProcessError>& run,
                                                     const std::string& doing);

private:
    std::optional<std::filesystem::path> shippedUnit() const;
    std::string socketName() const;
    std::expected<void, ServiceError> enable();

    std::string unitName_;
    std::vector<std::filesystem::path> shippedUnits_;
    std::filesystem::path tool_;
    Runner runner_;
    Background background_;
};

// Units shipped in the program's own unit folder, switched by its own pellory-services (see
// InstallLayout).
class SystemdServices final : public SystemServices {
public:
    SystemdServices(std::filesystem::path unitFolder, std::filesystem::path tool);
    std::shared_ptr<SystemService> service(std::string_view unitName) override;

private:
    std::filesystem::path unitFolder_;
    std::filesystem::path tool_;
};

}  // namespace pellory::platform
