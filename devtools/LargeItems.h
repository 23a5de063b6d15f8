#pragma once
// Large places on disk that are measured and explained but never deleted here, the reading of the
// system's local backup snapshots, and the count of booted simulators. Linux has neither the
// snapshot tool nor the simulator tool, so those two take their "tool missing" answers here.
#include "PlatformKit/dispatch/Clock.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellory {

struct LargeItem {
    std::string id;
    std::string title;
    std::optional<std::string> displayPath;  // "~" stands for the home folder
    std::string detail;
    std::string advice;

    std::optional<std::filesystem::path> url(const std::filesystem::path& home) const;
    static const std::vector<LargeItem>& all();
    // The rows whose path names something that exists (a file or a folder), in list order.
    static std::vector<LargeItem> present(const std::filesystem::path& home);

    friend bool operator==(const LargeItem&, const LargeItem&) = default;
};

namespace LocalSnapshots {

inline constexpr const char* toolPath = "/usr/bin/tmutil";

struct Summary {
    int count = 0;
    std::optional<std::string> oldest;
    bool isEmpty() const { return count == 0; }
    friend bool operator==(const Summary&, const Summary&) = default;
};

Summary parse(std::string_view output);
// Runs the snapshot tool with a time-out; the empty summary on any failure, and at once when the
// tool is missing, as it always is on Linux.
Summary read(platform::Duration timeout, const std::filesystem::path& tool = toolPath);

}  // namespace LocalSnapshots

namespace SimulatorDevices {
// The booted devices in the simulator tool's JSON device list; 0 when it is not such a list.
int countBooted(std::string_view json);
}  // namespace SimulatorDevices

}  // namespace pellory
