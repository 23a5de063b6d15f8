#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <memory>
#include <vector>

#include "CoreKit/input/EventTap.h"
#include "PlatformKit/Platform.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/events/SimEventSystem.h"
#include "PlatformKit/testing/CapturingLogSink.h"
#include "bench/BenchSupport.h"

namespace {

using namespace pellory;
using namespace pellory::platform;

using bench::percentile;

// One key-down typed into the stream, through an active tap's thread to its handler and back to
// the stream, until the stream has handed it on: the latency every key press pays.
void BM_EventTapRoundTrip(benchmark::State& state) {
    ManualMainLoop main;  // the watchdog stays quiet
    testing::CapturedLog log;
    auto sim = std::make_shared<SimEventSystem>();
    auto previous = installedBackends().events;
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

using bench::CallbackCapture;

// The tap's own share of that path, without the thread hand-offs: count, check for the
// disabled notifications, call the handler.
void BM_EventTapCallback(benchmark::State& state) {
    ManualMainLoop main;
    testing::CapturedLog log;
    auto capture = std::make_shared<CallbackCapture>();
    auto previous = installedBackends().events;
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
