#include <benchmark/benchmark.h>

#include <string>

#include "PlatformKit/foundation/Date.h"
#include "fanshared/FanHelperReply.h"

namespace {

using namespace pellory;
using namespace pellory::FanHelperReply;

// A boost on a ten-fan machine with a recorded hand-back: the largest status the helper sends
// every few seconds.
Status tenFanStatus() {
    Status status;
    status.state = Status::State::boosting;
    status.controlling = true;
    status.request = FanRequest{0.5, false};
    for (int i = 0; i < 10; ++i) status.fans.push_back({i, 2400.5 + i, 1200, 6000, 3600, 1});
    status.hottestDie = 81.375;
    status.sensorCount = 12;
    status.clients = 1;
    status.setByPellory = std::vector<std::int64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    FanRelease release{FanReason::systemReclaimed, platform::dates::fromSecondsSince2001(788918400.25), {}, {}, 3};
    for (int i = 0; i < 10; ++i) {
        release.fans.push_back(i);
        release.readings.push_back({i, 3600, 3550.5, 0});
    }
    status.lastRelease = release;
    return status;
}

void FanHelperReply_encodeStatus(benchmark::State& state) {
    const Status status = tenFanStatus();
    for (auto _ : state) benchmark::DoNotOptimize(encode(status));
}
BENCHMARK(FanHelperReply_encodeStatus)->Unit(benchmark::kMicrosecond);

void FanHelperReply_decodeStatus(benchmark::State& state) {
    const std::string bytes = encode(tenFanStatus());
    for (auto _ : state) benchmark::DoNotOptimize(decode<Status>(bytes));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(FanHelperReply_decodeStatus)->Unit(benchmark::kMicrosecond);

}  // namespace
