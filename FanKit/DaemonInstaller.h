#pragma once
// Installs the fan helper as a system service: what the fan controller needs of an installer,
// and the installer over the platform's service for the helper's unit. Registering may wait for
// the user's password, so it runs off the main thread and reports back there; removing is
// bounded by a deadline, and whichever of the system's answer and the deadline comes first
// decides.
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "PlatformKit/services/SystemService.h"

namespace pellory {

struct HelperInstallerError {
    enum class Kind {
        failed,     // the system refused; `message` is its sentence
        cancelled,  // the user dismissed the password request
        timedOut,   // no answer to a removal within the deadline
    };
    Kind kind = Kind::failed;
    std::string message;

    static HelperInstallerError unregisterTimedOut();
    static HelperInstallerError from(const platform::ServiceError& error);
    std::string description() const { return message; }
    friend bool operator==(const HelperInstallerError&, const HelperInstallerError&) = default;
};

class FanHelperInstaller {
public:
    using Done = std::function<void(std::expected<void, HelperInstallerError>)>;

    virtual ~FanHelperInstaller() = default;
    // Read fresh on every call.
    virtual platform::ServiceStatus status() = 0;
    // `done` runs once on the main thread.
    virtual void registerHelper(Done done) = 0;
    // `done` runs once on the main thread, at the latest after the removal deadline.
    virtual void unregister(Done done) = 0;
    // Shows the user where the helper is allowed.
    virtual void openLoginItems() = 0;
};

class DaemonInstaller final : public FanHelperInstaller {
public:
    static constexpr double unregisterDeadline = 20.0;

    explicit DaemonInstaller(std::shared_ptr<platform::SystemService> service);
    // Over the installed platform's service for the helper's unit.
    static std::shared_ptr<DaemonInstaller> make();

    platform::ServiceStatus status() override;
    void registerHelper(Done done) override;
    void unregister(Done done) override;
    void openLoginItems() override;

private:
    std::shared_ptr<platform::SystemService> service_;
};

}  // namespace pellory
