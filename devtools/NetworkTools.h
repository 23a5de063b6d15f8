#pragma once
// The network diagnostics run against a host the user types (ping, traceroute, dig), the host
// test that guards them, and the runner that runs one with a time-out and can stop it.
#include "PlatformKit/dispatch/Clock.h"
#include "devtools/Notes.h"

#include <array>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace pellory {

enum class NetworkTool { ping, traceroute, lookup };

namespace NetworkTools {
inline constexpr std::array<NetworkTool, 3> allCases = {NetworkTool::ping, NetworkTool::traceroute,
                                                        NetworkTool::lookup};
std::string id(NetworkTool tool);
std::string title(NetworkTool tool);
std::string executable(NetworkTool tool);
std::string explanation(NetworkTool tool);
std::vector<std::string> arguments(NetworkTool tool, const std::string& host);
std::optional<NetworkTool> fromRawValue(std::string_view raw);
}  // namespace NetworkTools

namespace Hostname {
bool isValid(std::string_view host);
}

// Runs one tool at a time. run() blocks its thread until the tool has ended; stop() may be called
// from any other thread meanwhile.
class ToolRun {
public:
    // `root` is prefixed to the tools' fixed paths; tests point it at a folder of fake tools.
    explicit ToolRun(NoteSink notes = {}, std::string root = {});

    std::string run(NetworkTool tool, const std::string& host, platform::Duration timeout);
    void stop();

private:
    NoteSink notes_;
    std::string root_;
    std::mutex mutex_;
    std::optional<std::stop_source> running_;
};

}  // namespace pellory
