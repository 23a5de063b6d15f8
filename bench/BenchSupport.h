#pragma once
// Shared by the benchmarks: latency percentiles, a tap backend that hands out its callback and a
// busy machine's socket table.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <stdexcept>
#include <vector>

#include "PlatformKit/events/SimEventSystem.h"
#include "PlatformKit/testing/LoopbackConnections.h"

namespace pellory::bench {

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
