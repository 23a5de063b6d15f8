#include "devtools/NetworkTools.h"

#include "CoreKit/selection/Trimming.h"
#include "PlatformKit/files/FileFacts.h"
#include "PlatformKit/process/ChildProcess.h"
#include "devtools/ToolRunner.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace pellory {
namespace NetworkTools {

std::string id(NetworkTool tool) {
    switch (tool) {
    case NetworkTool::ping: return "ping";
    case NetworkTool::traceroute: return "traceroute";
    case NetworkTool::lookup: return "lookup";
    }
    return {};
}

std::string title(NetworkTool tool) {
    switch (tool) {
    case NetworkTool::ping: return "Ping";
    case NetworkTool::traceroute: return "Trace Route";
    case NetworkTool::lookup: return "DNS Lookup";
    }
    return {};
}

std::string executable(NetworkTool tool) {
    switch (tool) {
    case NetworkTool::ping: return "/usr/bin/ping";
    case NetworkTool::traceroute: return "/usr/bin/traceroute";
    case NetworkTool::lookup: return "/usr/bin/dig";
    }
    return {};
}

std::string explanation(NetworkTool tool) {
    switch (tool) {
    case NetworkTool::ping: return "Five packets, then it stops.";
    case NetworkTool::traceroute: return "Fifteen hops at most, one probe each.";
    case NetworkTool::lookup: return "What DNS answers for that name right now.";
    }
    return {};
}

std::vector<std::string> arguments(NetworkTool tool, const std::string& host) {
    switch (tool) {
    // Linux's ping takes its overall time limit as -w (its -t is the TTL).
    case NetworkTool::ping: return {"-c", "5", "-w", "10", host};
    case NetworkTool::traceroute: return {"-m", "15", "-w", "1", "-q", "1", host};
    case NetworkTool::lookup: return {"+time=3", "+tries=1", host};
    }
    return {host};
}

std::optional<NetworkTool> fromRawValue(std::string_view raw) {
    for (const auto tool : allCases)
        if (id(tool) == raw) return tool;
    return std::nullopt;
}

}  // namespace NetworkTools

namespace Hostname {

bool isValid(std::string_view host) {
    // Spaces and tabs only: a line break is not trimmed and so is refused below.
    const auto first = host.find_first_not_of(" \t");
    if (first == std::string_view::npos) return false;
    const auto value = host.substr(first, host.find_last_not_of(" \t") - first + 1);
    if (value.size() > 253 || value.starts_with("-")) return false;
    const auto allowed = [](unsigned char c) { return std::isalnum(c) || c == '.' || c == '-' || c == ':'; };
    if (!std::all_of(value.begin(), value.end(),
                     [&](char c) { return c >= 0 && allowed(static_cast<unsigned char>(c)); }))
        return false;
    return std::any_of(value.begin(), value.end(), [](unsigned char c) { return std::isalnum(c); });
}

}  // namespace Hostname

ToolRun::ToolRun(NoteSink notes, std::string root) : notes_(std::move(notes)), root_(std::move(root)) {}

std::string ToolRun::run(NetworkTool tool, const std::string& host, platform::Duration timeout) {
    const std::string title = NetworkTools::title(tool);
    if (!Hostname::isValid(host)) return "\u201c" + host + "\u201d is not a hostname or an address.";
    const std::string path = NetworkTools::executable(tool);
    const std::string executable = root_ + path;
    if (!platform::files::isExecutableFile(executable)) {
        const auto name = path.substr(path.rfind('/') + 1);
        std::string text = path + " is not on this computer.";
        if (const auto package = ToolRunner::debianPackage(name))
            text += fmt::format(" The Debian package {} provides it.", *package);
        return text;
    }
    std::stop_source stopper;
    {
        const std::lock_guard lock(mutex_);
        running_ = stopper;
    }
    platform::ProcessRequest request;
    request.executable = executable;
    request.arguments = NetworkTools::arguments(tool, host);
    request.mergeStandardError = true;
    request.timeout = timeout;
    request.stopToken = stopper.get_token();
    const auto result = platform::runProcess(request);
    {
        const std::lock_guard lock(mutex_);
        running_.reset();
    }
    if (!result) return fmt::format("Could not run {}: {}", title, result.error().description());
    note(notes_, "network", NetworkTools::id(tool) + " " + host);
    const std::string output = text::isValidUTF8(result->standardOutput) ? result->standardOutput : std::string();
    if (result->timedOut) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout).count();
        return fmt::format("{}\n\u2014 stopped after {}s \u2014", output, seconds);
    }
    if (output.empty()) return title + " said nothing.";
    return output;
}

void ToolRun::stop() {
    const std::lock_guard lock(mutex_);
    if (running_) running_->request_stop();
    running_.reset();
}

}  // namespace pellory
