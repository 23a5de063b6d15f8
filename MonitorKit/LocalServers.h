#pragma once
// The servers the user's own processes have listening on local TCP ports, described in the words
// the stop protocol and the rows use, and the small set of process operations that stopping
// them needs (ProcessControl), replaceable in tests.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PlatformKit/dispatch/Clock.h"
#include "PlatformKit/dispatch/WorkQueue.h"
#include "PlatformKit/system/ProcessOrigin.h"

namespace pellory {

struct LocalServer {
    std::int32_t pid = 0;
    std::string name;                  // the program's name, e.g. "node", never cut short
    std::string executablePath;        // empty when the system does not give it
    std::vector<std::uint16_t> ports;  // listening TCP ports, ascending, each once, never empty
    double startedAt = 0;              // whole seconds since 1970
    std::int32_t parentPID = 0;
    std::optional<std::string> parentName;  // absent when unreadable or empty
    // The executable was installed by the package manager (dpkg's file lists), not by the user.
    bool isPackaged = false;
    // The service manager runs it: it lives in a systemd service unit (system or user), which
    // starts it again when it goes.
    bool isServiceManaged = false;
    // What the desktop calls its program (its desktop entry's name, "Firefox ESR"); absent when no
    // entry claims it.
    std::optional<std::string> application;

    std::int32_t id() const { return pid; }

    // One of the system's own services: a packaged program the service manager runs. A node or
    // python server the user started from a terminal is not one, wherever its executable lies.
    bool isSystemService() const { return platform::system::ProcessOrigin{isPackaged, isServiceManaged}.isSystem(); }
    // The application it belongs to: the desktop's name for its program, else its snap's.
    std::optional<std::string> owningApp() const { return application ? application : owningAppOf(executablePath); }
    std::string portList() const;
    std::string portsFreeSentence() const;
    std::string refusalReason() const;
    std::string refusalAdvice(bool afterForceStop) const;
    std::optional<std::string> restartedBy() const;
    std::string kind() const { return kind(name, ports); }

    // A label such as "Node.js" or "Web app" from the name, else the ports, else "TCP".
    static std::string kind(const std::string& name, const std::vector<std::uint16_t>& ports);
    // The snap that holds an executable: its name for /snap/<name>/…; absent otherwise.
    static std::optional<std::string> owningAppOf(const std::string& executablePath);

    friend bool operator==(const LocalServer&, const LocalServer&) = default;
};

// Where a listing reads from.
struct ListingSources {
    std::filesystem::path root = "/";                              // holds /proc
    std::shared_ptr<platform::system::PackageOwnership> packages;  // none: dpkg's lists under root
    std::optional<std::uint32_t> user;                             // none: the user running this program
    // The desktop's name for a process's program; none: the installed workspace's, where the
    // listing reads this machine (root "/").
    std::function<std::optional<std::string>(std::int32_t pid, const std::string& executablePath)> applicationName;
};

namespace LocalServers {
// The processes of the user, other than `excluding`, with at least one listening TCP socket, in
// process-table order, then stably sorted by their lowest port. Reads every process (and dpkg's
// lists), so never on the main thread.
std::vector<LocalServer> listening(std::optional<std::int32_t> excluding, const ListingSources& sources = {});
}  // namespace LocalServers

namespace Uptime {
// "just now", "45s", "59m", "2h 5m", "1d 1h".
std::string describe(double secondsAgo);
}  // namespace Uptime

struct ProcessIdentityReading {
    double startedAt = 0;
    std::string name;
    friend bool operator==(const ProcessIdentityReading&, const ProcessIdentityReading&) = default;
};

// The process operations of the stop protocol. The signal, identity and wait are callable from the
// main thread; the listing reads every process and is called through `away`.
struct ProcessControl {
    // Sends `signal` (0 only probes) to the process with that pid and start time: 0 when sent,
    // else the error number (ESRCH when it is gone, EPERM when the system refuses).
    std::function<int(std::int32_t pid, double startedAt, int signal)> signal;
    // Absent when the process does not exist or cannot be read.
    std::function<std::optional<ProcessIdentityReading>(std::int32_t pid)> identity;
    std::function<std::vector<LocalServer>()> listening;
    // Calls `then` on the main thread once `duration` has passed, unless the wait is cancelled first.
    std::function<std::shared_ptr<platform::Cancellable>(platform::Duration duration, std::function<void()> then)> wait;
    // Where the listing is read; none reads it where it is asked for (a scripted listing that
    // does not wait).
    std::shared_ptr<platform::WorkQueue> queue;

    // Bound to the system: pidfd signals checked against the start time, /proc readings, the
    // listing without this program on a work queue of its own, and waits on the main queue.
    static ProcessControl live();
};

}  // namespace pellory
