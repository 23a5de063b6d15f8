#include "Pellory/network/ConnectionsModel.h"

#include <cstdint>
#include <filesystem>
#include <set>
#include <string_view>

#include "CoreKit/foundation/Counted.h"
#include "CoreKit/settings/AppSettings.h"
#include "MonitorKit/LocalServers.h"
#include "Pellory/app/AppCoordinator.h"
#include "netshared/ProcessIdentity.h"

namespace pellory {

namespace ConnectionsModel {

namespace {

std::string joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const auto& part : parts) {
        if (!text.empty()) text += " \u00B7 ";
        text += part;
    }
    return text;
}

}  // namespace

std::string learningLine(double learningEndsAt, double now) {
    const double left = learningEndsAt - now > 0 ? learningEndsAt - now : 0;
    const auto minutes = static_cast<long long>(left / 60);
    return "Learning what is normal for about " + std::to_string(std::max(minutes, 1LL)) + " more " +
           (minutes < 2 ? "minute" : "minutes") +
           ". Everything is being recorded; nothing is announced yet, because on a fresh start every program is new.";
}

std::string footer(const net::FlowScope& scope, std::int64_t missed) {
    std::string text;
    if (scope.isSystemWide() && scope.missesShortFlows())
        text =
            "The network filter reads this computer's connections four times a second, because this system "
            "did not let it hook into the kernel: a connection that opens and closes within a quarter of a "
            "second can be missed.";
    else if (!scope.isSystemWide())
        text =
            "Connections your own programs have open. Linux only lets a program see which process owns a "
            "socket when it runs as the same user or as root, so the system's own services are not listed "
            "here. Read every few seconds: something that connects and disconnects between two readings is not "
            "seen.";
    if (!text.empty()) text += " ";
    text += "Nothing here is blocked \u2014 this is a list of what is happening.";
    if (missed > 0)
        text += " " + counted(static_cast<std::size_t>(missed), "connection", "connections") +
                (missed == 1 ? " was" : " were") + " missed while the computer was busy.";
    return text;
}

namespace {

// A filter that answers is read whatever its service says.
bool filterRuns(const FilterController::State& state, const net::FlowScope& scope) {
    return state.answers && scope.isSystemWide();
}

bool filterSamples(const FilterController::State& state, const net::FlowScope& scope) {
    return filterRuns(state, scope) && scope.missesShortFlows();
}

bool filterGivesOwnUsers(const FilterController::State& state, const net::FlowScope& scope) {
    return filterRuns(state, scope) && scope.reach() == net::FlowScope::Reach::ownUser;
}

constexpr std::string_view sampledReason =
    "this system did not let the filter hook into the kernel, so a connection shorter than a quarter of a second "
    "can be missed.";
constexpr std::string_view ownUsersReason =
    " Other users' programs and the system's own services are shown only to administrators and members of the "
    "group adm, as the system's logs are: to see every program's, an administrator adds you to the group adm, "
    "and you log out and back in.";
constexpr std::string_view nothingBlocked =
    " Nothing is blocked: the filter allows every flow and this build has no way to refuse one.";

std::string withServicePhrase(std::string title, const FilterController::State& state) {
    if (const auto phrase = state.servicePhrase()) title += " \u00B7 " + *phrase;
    return title;
}

// What the filter's service means for the watch, or else that nothing is blocked and what the
// button beside it does.
std::string closing(const FilterController::State& state) {
    if (const auto sentence = state.serviceSentence()) return " " + *sentence;
    std::string text(nothingBlocked);
    if (const auto action = filterAction(state.kind)) text += " " + buttonSentence(*action);
    return text;
}

}  // namespace

std::string filterTitle(const FilterController::State& state, const net::FlowScope& scope) {
    if (filterGivesOwnUsers(state, scope))
        return withServicePhrase(filterSamples(state, scope) ? "Watching your programs' connections four times a second"
                                                             : "Watching your programs' connections",
                                 state);
    if (filterSamples(state, scope))
        return withServicePhrase("Watching this computer's connections four times a second", state);
    return state.title();
}

std::string filterExplanation(const FilterController::State& state, const net::FlowScope& scope) {
    if (filterGivesOwnUsers(state, scope)) {
        const std::string read =
            filterSamples(state, scope)
                ? "Your own programs' connections, read four times a second: " + std::string(sampledReason)
                : std::string("Every connection your own programs make, as it is made.");
        return read + std::string(ownUsersReason) + closing(state);
    }
    if (filterSamples(state, scope))
        return "Every program's connections on this computer, the system's own services included, read four "
               "times a second: " +
               std::string(sampledReason) + closing(state);
    return state.explanation();
}

std::string emptyLine(bool isRunning, bool hasRead, const net::FlowScope& scope) {
    if (!isRunning) return "Not running.";
    if (!hasRead) return "Reading the connections now.";
    if (scope.isSystemWide() && scope.reach() == net::FlowScope::Reach::everyUser)
        return "Nothing on this computer is connected right now.";
    return "Nothing of yours is connected right now.";
}

std::string rememberedLine(std::size_t count) { return counted(count, "program", "programs") + " remembered"; }

std::string appFacts(const net::AppFlows& app, double now) {
    std::vector<std::string> parts{counted(app.flowCount, "connection", "connections"),
                                   counted(static_cast<std::size_t>(app.hostCount), "host", "hosts")};
    if (app.lastNewHost && now - *app.lastNewHost < net::FlowMonitor::newHostWindow)
        parts.push_back("new " + Uptime::describe(now - *app.lastNewHost) + " ago");
    if (app.flows.size() < app.flowCount) parts.push_back("the newest " + std::to_string(app.flows.size()) + " listed");
    return joined(parts);
}

std::string flowFacts(const net::Flow& flow, const std::string& label, double now) {
    std::vector<std::string> parts;
    if (label != flow.remote.address)
        parts.push_back(flow.remote.display());
    else
        parts.push_back("port " + std::to_string(flow.remote.port));
    if (auto service = net::Endpoint::service(flow.remote.port)) parts.emplace_back(*service);
    if (flow.state == net::FlowState::datagram) parts.emplace_back("UDP");
    if (flow.remote.isIPv6) parts.emplace_back("IPv6");
    parts.push_back("open " + Uptime::describe(flow.age(now)));
    parts.push_back("pid " + std::to_string(flow.pid));
    return joined(parts);
}

std::optional<FilterAction> filterAction(FilterController::State::Kind kind) {
    using Kind = FilterController::State::Kind;
    switch (kind) {
    case Kind::notInstalled:
    case Kind::failed: return FilterAction::install;
    case Kind::needsFilterApproval: return FilterAction::switchOn;
    case Kind::ready: return FilterAction::remove;
    case Kind::notInBundle:
    case Kind::notInApplications:
    case Kind::needsApproval: return std::nullopt;
    }
    return std::nullopt;
}

std::string actionTitle(FilterAction action) {
    switch (action) {
    case FilterAction::install: return "Install";
    case FilterAction::switchOn: return "Switch On";
    case FilterAction::remove: return "Remove";
    }
    return {};
}

std::string buttonSentence(FilterAction action) {
    switch (action) {
    case FilterAction::install: return "To install its service, choose " + actionTitle(action) + ".";
    case FilterAction::switchOn: return "To switch its service on, choose " + actionTitle(action) + ".";
    case FilterAction::remove: return "To remove it, choose " + actionTitle(action) + ".";
    }
    return {};
}

std::optional<std::string> refusalLine(const std::optional<FilterController::Refusal>& refusal) {
    if (!refusal) return std::nullopt;
    return "Stopped at " + std::string(FilterController::phrase(refusal->step)) + ": " + refusal->detail;
}

std::vector<platform::ProcessID> quitTargets(const net::AppFlows& app,
                                             const std::vector<platform::RunningApplication>& running) {
    std::vector<platform::ProcessID> targets;
    if (!net::ProcessIdentity::namesProgramFile(app.executablePath)) return targets;
    const std::set<std::int32_t> pids(app.pids.begin(), app.pids.end());
    for (const auto& application : running) {
        if (!pids.contains(application.processIdentifier)) continue;
        if (application.executablePath && !app.executablePath.empty() &&
            *application.executablePath != std::filesystem::path(app.executablePath))
            continue;
        targets.push_back(application.processIdentifier);
    }
    return targets;
}

bool canQuit(const net::AppFlows& app, const std::vector<platform::RunningApplication>& running) {
    return !quitTargets(app, running).empty();
}

QuitRequest::Outcome quit(const net::AppFlows& app, platform::Workspace& workspace) {
    return QuitRequest::ask(workspace, quitTargets(app, workspace.runningApplications()));
}

}  // namespace ConnectionsModel

void ConnectionsWatch::switchTo(bool on) {
    auto coordinator = coordinator_.lock();
    if (!coordinator) return;
    coordinator->setNetworkMonitor(on);
    if (on && !isWatching_) {
        // Counted only when it was added, so that switching off never takes away someone else's.
        if (!coordinator->settings()->isNetworkMonitorEnabled()) return;
        coordinator->syncFlowSettings();
        coordinator->flows()->addWatcher();
        isWatching_ = true;
    } else if (!on && isWatching_) {
        coordinator->flows()->removeWatcher();
        isWatching_ = false;
    }
}

void ConnectionsWatch::shown() {
    auto coordinator = coordinator_.lock();
    if (!coordinator || isWatching_ || !coordinator->settings()->isNetworkMonitorEnabled()) return;
    coordinator->syncFlowSettings();
    coordinator->flows()->addWatcher();
    isWatching_ = true;
}

void ConnectionsWatch::hidden() {
    if (!isWatching_) return;
    isWatching_ = false;
    if (auto coordinator = coordinator_.lock()) coordinator->flows()->removeWatcher();
}

}  // namespace pellory
