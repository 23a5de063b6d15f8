#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <memory>
#include <vector>

#include "CoreKit/EventTap.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/events/SimEventSystem.h"
#include "PlatformKit/testing/CapturingLogSink.h"

namespace {

using namespace pellory;
using namespace pellory::platform;

double percentile(std::vector<double>& samples, double fraction) {
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1));
    std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(index), samples.end());
    return samples[index];
}

// One key-down typed into the stream, through an active tap's thread to its handler and back to
// the stream, until the stream has handed it on: the latency every key press pays.
void BM_EventTapRoundTrip(benchmark::State& state) {
    ManualMainLoop main;  // the watchdog stays quiet
    testing::CapturedLog log;
    auto sim = std::make_shared<SimEventSystem>();
    auto previous = events();
    installEvents(sim);

    std::int64_t handled = 0;
    EventTap tap("hotkeys", 0x1400, TapOptions::defaultTap, [&](EventType, Event& event) {
        ++handled;
        return event.keyCode != 0xFFFF;
    });
    if (!tap.start()) {
        state.SkipWithError("the tap could not be created");
        return;
    }

    Event key;
    key.type = EventTypes::keyDown;
    key.keyCode = 9;
    std::vector<double> samples;
    samples.reserve(1 << 20);
    std::size_t sinceClear = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        sim->type(key);
        sim->waitUntilIdle();
        const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(elapsed);
        if (samples.size() < samples.capacity()) samples.push_back(elapsed * 1e6);
        if (++sinceClear == 4096) {  // keeps the delivered list small; not part of the path
            sim->clearDelivered();
            sinceClear = 0;
        }
    }
    tap.stop();
    installEvents(previous);

    if (handled != state.iterations()) state.SkipWithError("an event missed the handler");
    if (!samples.empty()) {
        state.counters["median_us"] = percentile(samples, 0.5);
        state.counters["p99_us"] = percentile(samples, 0.99);
    }
}
BENCHMARK(BM_EventTapRoundTrip)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Keeps the callback a tap registers so the benchmark can call it the way the system would.
class CallbackCapture final : public EventSystem {
public:
    std::expected<std::shared_ptr<TapPort>, TapCreationError> createTap(TapOptions options, std::uint64_t mask,
                                                                        TapCallback callback,
                                                                        RunLoop& deliverOn) override {
        this->callback = callback;
        return sim.createTap(options, mask, std::move(callback), deliverOn);
    }
    void post(const Event& event) override { sim.post(event); }

    SimEventSystem sim;
    TapCallback callback;
};

// The tap's own share of that path, without the thread hand-offs: count, check for the
// disabled notifications, call the handler.
void BM_EventTapCallback(benchmark::State& state) {
    ManualMainLoop main;
    testing::CapturedLog log;
    auto capture = std::make_shared<CallbackCapture>();
    auto previous = events();
    installEvents(capture);

    EventTap tap("hotkeys", 0x1400, TapOptions::defaultTap,
                 [](EventType, Event& event) { return event.keyCode != 0xFFFF; });
    if (!tap.start() || !capture->callback) {
        state.SkipWithError("the tap could not be created");
        return;
    }
    Event key;
    key.type = EventTypes::keyDown;
    key.keyCode = 9;
    for (auto _ : state) {
        benchmark::DoNotOptimize(capture->callback(key.type, key));
        benchmark::ClobberMemory();
    }
    tap.stop();
    installEvents(previous);
}
BENCHMARK(BM_EventTapCallback);

}  // namespace
