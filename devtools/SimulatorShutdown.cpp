#include "devtools/SimulatorShutdown.h"

#include "PlatformKit/process/ChildProcess.h"
#include "devtools/LargeItems.h"
#include "devtools/ToolRunner.h"

namespace pellory::SimulatorShutdown {
namespace {

int bootedCount(const std::string& xcrun, platform::Duration timeout) {
    platform::ProcessRequest request;
    request.executable = xcrun;
    request.arguments = {"simctl", "list", "devices", "booted", "-j"};
    request.timeout = timeout;
    const auto result = platform::runProcess(request);
    if (!result || result->timedOut) return 0;
    return SimulatorDevices::countBooted(result->standardOutput);
}

}  // namespace

bool shutDownSimulators(const std::vector<std::string>& searchPath, platform::Duration timeout, const NoteSink& notes) {
    const auto xcrun = ToolRunner::locate("xcrun", searchPath);
    if (!xcrun || bootedCount(*xcrun, std::chrono::seconds(1)) < 1) return false;
    platform::ProcessRequest request;
    request.executable = *xcrun;
    request.arguments = {"simctl", "shutdown", "all"};
    request.timeout = timeout;
    if (!platform::runProcess(request)) return false;
    note(notes, "simulator", "shut down booted simulators before power off");
    return true;
}

}  // namespace pellory::SimulatorShutdown
