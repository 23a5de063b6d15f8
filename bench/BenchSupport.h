#pragma once
// Shared by the benchmarks: latency percentiles and a tap backend that hands out its callback.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <vector>

#include "PlatformKit/events/SimEventSystem.h"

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

}  // namespace pellory::bench
