#pragma once
// What the Connections section shows, decided without a window: its lines of text, the filter's
// button, whether a program can be quit and how it is asked to, and the section's one watcher on
// the flow monitor, which it adds at most once and removes only when it added it.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "NetKit/FilterController.h"
#include "NetKit/FlowMonitor.h"
#include "PlatformKit/workspace/Workspace.h"

namespace pellory {

class AppCoordinator;

namespace ConnectionsModel {

inline constexpr std::string_view offLine = "Off. Nothing is read and nothing is remembered.";

std::string learningLine(double learningEndsAt, double now);
// What the source reads, and how many connections the filter discarded before they were read.
std::string footer(const net::FlowScope& scope, std::int64_t missed = 0);
// "Nothing of yours is connected right now." while running, else "Not running.".
std::string emptyLine(bool isRunning);
std::string rememberedLine(std::size_t count);
std::string appFacts(const net::AppFlows& app, double now);
std::string flowFacts(const net::Flow& flow, const std::string& label, double now);

enum class FilterAction { install, switchOn, remove };
// The one button a filter state offers; none while the system already asks for the password.
std::optional<FilterAction> filterAction(FilterController::State::Kind kind);
std::string actionTitle(FilterAction action);
std::optional<std::string> refusalLine(const std::optional<FilterController::Refusal>& refusal);
// The filter's state in words, true to what it reads: a running filter that samples the socket
// table says it can miss short connections instead of claiming every one, and one that gives this
// user only its own programs' connections says so and how to be given every program's.
std::string filterTitle(const FilterController::State& state, const net::FlowScope& scope);
std::string filterExplanation(const FilterController::State& state, const net::FlowScope& scope);

// At least one of the program's processes is an application the user started from the desktop.
bool canQuit(const net::AppFlows& app, const std::vector<platform::RunningApplication>& running);

// Signals one process politely, only while it is still the process that started at the given time;
// returns 0 or an error number.
using Signaller = std::function<int(std::int32_t pid, std::int64_t startedAt)>;
Signaller politeSignaller();
// Asks each running application among the program's processes to quit, skipping any process whose
// start time no longer matches the one its connections were seen with (a reused pid). Returns
// how many were asked.
std::size_t quit(const net::AppFlows& app, const std::vector<platform::RunningApplication>& running,
                 const Signaller& signal);

}  // namespace ConnectionsModel

// The section's own watcher on the flow monitor.
class ConnectionsWatch {
public:
    explicit ConnectionsWatch(std::weak_ptr<AppCoordinator> coordinator) : coordinator_(std::move(coordinator)) {}
    ~ConnectionsWatch() { hidden(); }
    ConnectionsWatch(const ConnectionsWatch&) = delete;
    ConnectionsWatch& operator=(const ConnectionsWatch&) = delete;

    // The switch "Watch connections" was set.
    void switchTo(bool on);
    void shown();
    void hidden();
    bool isWatching() const { return isWatching_; }

private:
    std::weak_ptr<AppCoordinator> coordinator_;
    bool isWatching_ = false;
};

}  // namespace pellory
