#pragma once
// Installs the fan helper as a system service: what the fan controller needs of an installer,
// and the installer over the platform's service for the helper's unit. Registering may wait for
// the user's password, so it and every status read run off the main thread and report back
// there; registering and removing are bounded by the same deadline, and whichever of the system's
// answer and the deadline comes first decides. Reads, registrations and removals run on one serial
// queue in the order asked, and answer in that order, so a read asked before a reinstall never
// lands after it.
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "PlatformKit/dispatch/Answers.h"
#include "PlatformKit/services/SystemService.h"

namespace pellory {

struct HelperInstallerError {
    enum class Kind {
        failed,     // the system refused; `message` is its sentence
        cancelled,  // the user dismissed the password request
        timedOut,   // no answer within the deadline
    };
    Kind kind = Kind::failed;
    std::string message;

    static HelperInstallerError registerTimedOut();
    static HelperInstallerError unregisterTimedOut();
    static HelperInstallerError from(const platform::ServiceError& error);
    std::string description() const { return message; }
    friend bool operator==(const HelperInstallerError&, const HelperInstallerError&) = default;
};

// The one queue the helper's service is read and changed on, and the fans read for the fan
// controller: one at a time, in the order asked (tests wait on it).
std::shared_ptr<platform::WorkQueue> fanHelperQueue();

class FanHelperInstaller {
public:
    using Done = std::function<void(std::expected<void, HelperInstallerError>)>;
    using StatusDone = std::function<void(platform::ServiceState)>;

    virtual ~FanHelperInstaller() = default;
    // Reads the service afresh off the main thread; `done` runs once on the main thread.
    virtual void readStatus(StatusDone done) = 0;
    // `done` runs once on the main thread, at the latest after the deadline.
    virtual void registerHelper(Done done) = 0;
    // `done` runs once on the main thread, at the latest after the removal deadline.
    virtual void unregister(Done done) = 0;
    // Shows the user where the helper is allowed.
    virtual void openLoginItems() = 0;
};

class DaemonInstaller final : public FanHelperInstaller {
public:
    // The system's own limit on the password prompt, and a little for pkexec to end: removing
    // waits exactly as long as registering.
    static constexpr double registerDeadline = platform::SystemService::passwordWait + 5.0;
    static constexpr double unregisterDeadline = registerDeadline;

    explicit DaemonInstaller(std::shared_ptr<platform::SystemService> service);
    // Over the installed platform's service for the helper's unit.
    static std::shared_ptr<DaemonInstaller> make();

    void readStatus(StatusDone done) override;
    void registerHelper(Done done) override;
    void unregister(Done done) override;
    void openLoginItems() override;

private:
    std::shared_ptr<platform::SystemService> service_;
    platform::Answers answers_;
};

}  // namespace pellory
