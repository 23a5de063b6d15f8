#pragma once
// Shared by the benchmarks: latency percentiles, a process's CPU time, a tap backend that hands out its callback and a
// busy machine's socket table.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "PlatformKit/events/SimEventSystem.h"
#include "PlatformKit/testing/LoopbackConnections.h"

namespace pellory::bench {

// The CPU time of a process and of its children it has reaped (/proc/<pid>/stat), in seconds.
inline double processTreeCpu(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::vector<std::string> fields;
    std::string field;
    for (std::size_t i = close + 2; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == ' ') {
            fields.push_back(field);
            field.clear();
        } else {
            field += text[i];
        }
    }
    // After the name: state is field 3, utime 14, stime 15, cutime 16, cstime 17 (1-based).
    if (fields.size() < 15) return 0;
    double ticks = 0;
    for (std::size_t i = 11; i <= 14; ++i) ticks += std::strtod(fields[i].c_str(), nullptr);
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

inline double percentile(std::vector<double>& samples, double fraction) {
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1));
    std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(index), samples.end());
    return samples[index];
}

// Keeps the callback a tap registers, so a benchmark can call it the way the stream would,
// without the thread hand-offs.
class CallbackCapture final : public platform::EventSystem {
public:
    std::expected<std::shared_ptr<platform::TapPort>, platform::TapCreationError> createTap(
        platform::TapOptions options, std::uint64_t mask, platform::TapCallback callback,
        platform::RunLoop& deliverOn) override {
        this->callback = callback;
        return sim.createTap(options, mask, std::move(callback), deliverOn);
    }
    void post(const platform::Event& event) override { sim.post(event); }

    platform::SimEventSystem sim;
    platform::TapCallback callback;
};

// 2,001 sockets open for the life of the run (1,000 loopback pairs and their listener), one table
// for every benchmark that reads the machine's sockets.
inline platform::testing::LoopbackConnections& busySocketTable() {
    static auto opened = platform::testing::LoopbackConnections::open(1000);
    if (!opened) throw std::runtime_error(opened.error());
    return *opened;
}

}  // namespace pellory::bench
