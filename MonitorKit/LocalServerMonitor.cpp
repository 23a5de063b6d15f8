#include "MonitorKit/LocalServerMonitor.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <tuple>

#include "CoreKit/logs/DiagnosticLog.h"
#include "PlatformKit/process/ProcessTable.h"

namespace pellory {

namespace {

constexpr const char* category = "servers";

StopOutcome notPermitted(std::string message, std::string detail) {
    return {StopOutcome::NotPermitted{std::move(message), std::move(detail)}};
}

bool isOwnProcess(const LocalServer& server) { return server.pid == platform::currentProcessId(); }

StopOutcome ownProcessRefusal() {
    return notPermitted("That row is Pellory itself.", "Quit Pellory from its tray menu if that is what you meant.");
}

}  // namespace

const std::string& StopOutcome::message() const {
    return std::visit(
        [](const auto& c) -> const std::string& {
            if constexpr (requires { c.message; })
                return c.message;
            else
                return c.reason;
        },
        value);
}

const std::optional<std::string>& StopOutcome::detail() const {
    return std::visit([](const auto& c) -> const std::optional<std::string>& { return c.detail; }, value);
}

bool StopReport::describes(const LocalServer& server) const {
    return pid == server.pid && name == server.name && startedAt == server.startedAt;
}

LocalServerMonitor::LocalServerMonitor(ProcessControl control, DiagnosticLog& log)
    : control_(std::move(control)), log_(log) {
    if (control_.queue)
        listings_ = std::make_unique<platform::Answers>(control_.queue, platform::Answers::Policy::latestWins);
}

LocalServerMonitor::~LocalServerMonitor() {
    for (const auto& [pid, wait] : waits_)
        if (wait) wait->cancel();
}

void LocalServerMonitor::refresh() {
    if (!listings_) return take(control_.listening());
    listings_->ask(control_.listening, [this](std::vector<LocalServer> list) { take(std::move(list)); });
}

void LocalServerMonitor::readAway(std::function<void(std::vector<LocalServer>)> then) {
    if (!listings_) return then(control_.listening());
    listings_->write(control_.listening, std::move(then));
}

void LocalServerMonitor::take(std::vector<LocalServer> list) {
    if (list == servers_) return;
    servers_ = std::move(list);
    changed.emit();
}

void LocalServerMonitor::stop(const LocalServer& server, std::function<void(const StopOutcome&)> done) {
    if (isOwnProcess(server)) return refuse(server, ownProcessRefusal(), done);
    if (server.isSystemService()) {
        return refuse(server,
                      notPermitted(server.name + " is part of the system.",
                                   "Switch the service off where it is set up instead — the system starts it again "
                                   "otherwise."),
                      done);
    }
    signalProcedure(SIGTERM, server, std::move(done));
}

void LocalServerMonitor::forceStop(const LocalServer& server, std::function<void(const StopOutcome&)> done) {
    if (isOwnProcess(server)) return refuse(server, ownProcessRefusal(), done);
    if (server.isSystemService()) {
        return refuse(server,
                      notPermitted(server.name + " is part of the system.",
                                   "Ending one of the system's own services is never offered here."),
                      done);
    }
    if (!canForceStop(server)) {
        return refuse(server,
                      notPermitted(server.name + " has not been asked to stop yet.",
                                   "Stop is always tried first. Force Stop is offered only when that is ignored."),
                      done);
    }
    signalProcedure(SIGKILL, server, std::move(done));
}

bool LocalServerMonitor::canForceStop(const LocalServer& server) const {
    if (server.isSystemService() || isOwnProcess(server)) return false;
    return lastStop_ && lastStop_->describes(server) && lastStop_->outcome.is<StopOutcome::Ignored>();
}

std::optional<StopReport> LocalServerMonitor::standingStopWarning() const {
    if (!lastStop_ || lastStop_->outcome.freedThePort()) return std::nullopt;
    bool stands = false;
    if (const auto* back = std::get_if<StopOutcome::CameBack>(&lastStop_->outcome.value)) {
        for (const auto& server : servers_) stands = stands || server.pid == back->newPid;
    } else {
        for (const auto& server : servers_) stands = stands || lastStop_->describes(server);
    }
    return stands ? lastStop_ : std::nullopt;
}

void LocalServerMonitor::refuse(const LocalServer& server, StopOutcome outcome, const Done& done) {
    auto before =
        std::make_shared<std::tuple<std::vector<LocalServer>, std::optional<StopReport>>>(servers_, lastStop_);
    record(server, outcome);
    readAway([this, before, outcome, done](std::vector<LocalServer> list) {
        servers_ = std::move(list);
        if (*before != std::make_tuple(servers_, lastStop_)) changed.emit();
        if (done) done(outcome);
    });
}

void LocalServerMonitor::signalProcedure(int signal, const LocalServer& server, Done done) {
    if (!stopping_.insert(server.pid).second) {
        if (done) done(notPermitted(server.name + " is already being stopped.", "Waiting to see whether it goes."));
        return;
    }
    changed.emit();

    const auto identity = control_.identity(server.pid);
    if (!identity) {
        return restartCheck(
            server, {StopOutcome::AlreadyGone{server.name + " had already stopped.", server.portsFreeSentence()}},
            std::move(done));
    }
    if (identity->startedAt != server.startedAt || identity->name != server.name) {
        note("refused to signal pid " + std::to_string(server.pid) + ": it is no longer " + server.name);
        return finish(
            server,
            {StopOutcome::RefusedIdentityChanged{
                "pid " + std::to_string(server.pid) + " is not " + server.name + " any more, so nothing was signalled.",
                "The list was out of date. It has been refreshed — look again."}},
            done);
    }

    note(std::string(signal == SIGKILL ? "ending" : "asking") + " " + server.name + " (pid " +
         std::to_string(server.pid) + ") on " + server.portList());
    if (const int error = control_.signal(server.pid, server.startedAt, signal); error != 0) {
        note("signal to pid " + std::to_string(server.pid) + " failed, errno " + std::to_string(error));
        if (error == ESRCH) {
            return restartCheck(
                server, {StopOutcome::AlreadyGone{server.name + " had already stopped.", server.portsFreeSentence()}},
                std::move(done));
        }
        if (error == EPERM) {
            return finish(server,
                          notPermitted("Linux would not let Pellory stop " + server.name + ".",
                                       "It runs with privileges this app does not have. Stop it where it was started."),
                          done);
        }
        return finish(server,
                      notPermitted(server.name + " could not be asked to stop (error " + std::to_string(error) + ").",
                                   "Stop it where it was started."),
                      done);
    }
    watch(signal, server, 0, std::move(done));
}

void LocalServerMonitor::watch(int signal, const LocalServer& server, int count, Done done) {
    waits_[server.pid] = control_.wait(pollInterval, [this, signal, server, count, done]() mutable {
        // Any failure of the probe means the process is gone: the start time no longer matches,
        // or nothing has that pid.
        if (control_.signal(server.pid, server.startedAt, 0) != 0) {
            note(server.name + " stopped");
            return restartCheck(server, {StopOutcome::Stopped{server.name + " stopped.", server.portsFreeSentence()}},
                                std::move(done));
        }
        if (count + 1 >= pollAttempts) {
            note(server.name + " ignored the request: " + server.refusalReason());
            return finish(
                server, {StopOutcome::Ignored{server.refusalReason(), server.refusalAdvice(signal == SIGKILL)}}, done);
        }
        watch(signal, server, count + 1, std::move(done));
    });
}

void LocalServerMonitor::restartCheck(const LocalServer& server, StopOutcome outcome, Done done) {
    waits_[server.pid] =
        control_.wait(restartDelay, [this, server, outcome = std::move(outcome), done = std::move(done)]() {
            readAway([this, server, outcome, done](std::vector<LocalServer> list) {
                afterRestartDelay(server, outcome, done, list);
            });
        });
}

void LocalServerMonitor::afterRestartDelay(const LocalServer& server, const StopOutcome& outcome, const Done& done,
                                           const std::vector<LocalServer>& list) {
    for (const auto& newcomer : list) {
        if (newcomer.pid == server.pid) continue;
        std::vector<std::uint16_t> shared;
        for (const auto port : newcomer.ports) {
            if (std::find(server.ports.begin(), server.ports.end(), port) != server.ports.end()) shared.push_back(port);
        }
        if (shared.empty()) continue;
        std::string ports;
        for (const auto port : shared) ports += (ports.empty() ? "" : ", ") + std::to_string(port);
        const bool one = shared.size() == 1;
        std::string reason = server.name + " stopped, but " + (one ? "port " : "ports ") + ports +
                             (one ? " is" : " are") + " listening again, now under pid " +
                             std::to_string(newcomer.pid) + ".";
        auto who = newcomer.restartedBy();
        if (!who) who = server.restartedBy();
        std::string detail = who ? *who + " started it again, so stopping it here does not keep it away."
                                 : "Something started it again, so stopping it here does not keep it away.";
        return finish(server, {StopOutcome::CameBack{newcomer.pid, std::move(reason), std::move(detail)}}, done);
    }
    finish(server, outcome, done);
}

void LocalServerMonitor::finish(const LocalServer& server, StopOutcome outcome, const Done& done) {
    waits_.erase(server.pid);
    record(server, outcome);
    readAway([this, pid = server.pid, outcome, done](std::vector<LocalServer> list) {
        servers_ = std::move(list);
        // The stopping mark always goes, so the end of an attempt is always a change.
        stopping_.erase(pid);
        changed.emit();
        if (done) done(outcome);
    });
}

void LocalServerMonitor::record(const LocalServer& server, StopOutcome outcome) {
    lastStop_ = StopReport{
        .pid = server.pid, .name = server.name, .startedAt = server.startedAt, .outcome = std::move(outcome)};
}

void LocalServerMonitor::note(const std::string& message) { log_.note(category, message); }

}  // namespace pellory
