#pragma once
// Large places on disk that are measured and explained but never deleted here, and the count of
// booted simulators in a simulator tool's device list (Linux has no such tool). The snapshots
// shown beside the large places are LocalSnapshots'.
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

namespace SimulatorDevices {
// The booted devices in the simulator tool's JSON device list; 0 when it is not such a list.
int countBooted(std::string_view json);
}  // namespace SimulatorDevices

}  // namespace pellory
