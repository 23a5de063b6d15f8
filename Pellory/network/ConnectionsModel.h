#pragma once
// What the Connections section shows, decided without a window: its lines of text, the filter's
// button, whether a program can be quit and what asking it said, and the section's one watcher on
// the flow monitor, which it adds at most once and removes only when it added it.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "NetKit/FilterController.h"
#include "NetKit/FlowMonitor.h"
#include "Pellory/app/QuitRequest.h"
#include "PlatformKit/workspace/Workspace.h"

namespace pellory {

class AppCoordinator;

namespace ConnectionsModel {

inline constexpr std::string_view offLine = "Off. Nothing is read and nothing is remembered.";

std::string learningLine(double learningEndsAt, double now);
// What the source reads, and how many connections the filter discarded before they were read.
std::string footer(const net::FlowScope& scope, std::int64_t missed = 0);
// What an empty list means: not running, no reading yet, or nothing connected within what the
// source reads (this user's programs, or the whole computer).
std::string emptyLine(bool isRunning, bool hasRead, const net::FlowScope& scope);
std::string rememberedLine(std::size_t count);
std::string appFacts(const net::AppFlows& app, double now);
std::string flowFacts(const net::Flow& flow, const std::string& label, double now);

enum class FilterAction { install, switchOn, remove };
// The one button a filter state offers; none while the system already asks for the password.
std::optional<FilterAction> filterAction(FilterController::State::Kind kind);
std::string actionTitle(FilterAction action);
// The sentence beside the button that names it and what it does.
std::string buttonSentence(FilterAction action);
std::optional<std::string> refusalLine(const std::optional<FilterController::Refusal>& refusal);
// The filter's state in words, true to what it reads: a running filter that samples the socket
// table says it can miss short connections instead of claiming every one, and one that gives this
// user only its own programs' connections says so and how to be given every program's.
std::string filterTitle(const FilterController::State& state, const net::FlowScope& scope);
std::string filterExplanation(const FilterController::State& state, const net::FlowScope& scope);

// The program's processes that are applications the user started from the desktop; a pid that
// now belongs to another executable is left out. A row known by no program file (a process that
// ended before it was read, known only by the name it gave itself) has none: its pid may be
// another program's by now, and nothing tells.
std::vector<platform::ProcessID> quitTargets(const net::AppFlows& app,
                                             const std::vector<platform::RunningApplication>& running);
bool canQuit(const net::AppFlows& app, const std::vector<platform::RunningApplication>& running);

// Asks the workspace to close each of quitTargets, as every other Quit asks. Reads the running
// applications: never call it on the main thread.
QuitRequest::Outcome quit(const net::AppFlows& app, platform::Workspace& workspace);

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
