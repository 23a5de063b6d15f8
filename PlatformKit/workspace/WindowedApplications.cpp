#include "PlatformKit/workspace/WindowedApplications.h"

#include <algorithm>

namespace pellory::platform {

std::vector<RunningApplication> windowedApplications(const std::string& bundleIdentifier,
                                                     std::vector<RunningApplication> processes,
                                                     std::vector<RunningApplication> windowed) {
    for (auto& application : windowed) {
        const auto known =
            std::ranges::find(processes, application.processIdentifier, &RunningApplication::processIdentifier);
        if (known != processes.end())
            *known = std::move(application);
        else
            processes.push_back(std::move(application));
    }
    std::erase_if(processes, [&](const RunningApplication& app) { return app.bundleIdentifier != bundleIdentifier; });
    std::ranges::stable_sort(processes, {}, &RunningApplication::processIdentifier);
    return processes;
}

}  // namespace pellory::platform
