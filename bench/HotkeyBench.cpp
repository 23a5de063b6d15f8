#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "CoreKit/logs/DiagnosticLog.h"
#include "HotkeyEngine/HotkeyEngine.h"
#include "HotkeyEngine/HotkeyTable.h"
#include "PlatformKit/Platform.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/events/SimEventSystem.h"
#include "PlatformKit/log/Log.h"
#include "PlatformKit/testing/SimPlatform.h"
#include "PlatformKit/testing/TemporaryHome.h"
#include "bench/BenchSupport.h"

namespace {

using namespace pellory;
using namespace pellory::platform;

using bench::percentile;

void reportPercentiles(benchmark::State& state, std::vector<double>& samples, const char* medianName,
                       const char* p99Name) {
    if (samples.empty()) return;
    state.counters[medianName] = percentile(samples, 0.5);
    state.counters[p99Name] = percentile(samples, 0.99);
}

// `count` bindings on distinct combinations; the last one is the combination the benchmarks press.
std::vector<Mapping> bindings(std::int64_t count) {
    std::vector<Mapping> result;
    for (std::int64_t i = 0; i < count; ++i) {
        const auto code = static_cast<std::uint16_t>(i % 50);
        const Modifiers modifiers(i / 50 + 1);
        result.push_back(Mapping{UUID::random(), "Binding " + std::to_string(i), Trigger(HotkeySpec{code, modifiers}),
                                 ActionSpec::window(WindowCommand::leftHalf), true, std::nullopt});
    }
    return result;
}

Event pressed(const Mapping& mapping) {
    Event event;
    event.type = EventTypes::keyDown;
    event.keyCode = mapping.trigger.hotkey()->keyCode;
    event.flags = mapping.trigger.hotkey()->modifiers.cgFlags();
    return event;
}

Event unbound() {
    Event event;
    event.type = EventTypes::keyDown;
    event.keyCode = 0;  // A, without modifiers: ordinary typing
    return event;
}

// Lines go nowhere: the benchmarks measure the engine, not a terminal.
class DroppingLogSink final : public LogSink {
public:
    void write(const LogRecord&) override {}
};

struct QuietLog {
    QuietLog() : previous(logSink()) { installLogSink(std::make_shared<DroppingLogSink>()); }
    ~QuietLog() { installLogSink(previous); }
    std::shared_ptr<LogSink> previous;
};

using bench::CallbackCapture;

// The table lookup alone, for a bound combination and for ordinary typing: hashing keeps it
// flat from 10 to 1,000 bindings.
void BM_HotkeyTableLookup(benchmark::State& state) {
    const auto list = bindings(state.range(0));
    const HotkeyTable table(list);
    const Event hit = pressed(list.back());
    const Event miss = unbound();
    const Event& event = state.range(1) ? hit : miss;
    for (auto _ : state) benchmark::DoNotOptimize(table.match(event.keyCode, event.flags));
    state.SetLabel(state.range(1) ? "bound" : "unbound");
}
BENCHMARK(BM_HotkeyTableLookup)->ArgsProduct({{10, 100, 1000}, {1, 0}});

// The engine started over a stream that hands out the tap's callback, so a benchmark can call
// it on its own thread: the whole tap-side path of one key-down without the stream's thread
// hand-offs (tap bookkeeping, synthetic check, lookup under the lock and, for a bound key, the
// log line, the diagnostic note and queueing the trigger handler).
class DirectTap {
public:
    explicit DirectTap(std::int64_t bindingCount)
        : list(bindings(bindingCount)), previous_(installedBackends().events) {
        installEvents(capture_);
        engine_.setOnTrigger([this](const Mapping&) { triggered.fetch_add(1, std::memory_order_release); });
        engine_.update(list);
        started_ = engine_.start().has_value() && capture_->callback;
    }
    ~DirectTap() {
        engine_.stop();
        settle();
        installEvents(previous_);
    }

    const std::vector<Mapping> list;
    std::atomic<std::int64_t> triggered{0};

    bool started() const { return started_; }
    bool call(Event event) { return capture_->callback(event.type, event); }
    // Lets the trigger queue and the log's writer finish what they were given.
    void settle() {
        engine_.waitForTriggers();
        diagnostics_.flush();
    }

private:
    // Every backend but the event stream is a sim, and stays installed until the engine is gone.
    pellory::platform::testing::SimPlatform platform_;
    ManualMainLoop main_;
    QuietLog quiet_;
    pellory::platform::testing::TemporaryHome home_;
    std::shared_ptr<CallbackCapture> capture_ = std::make_shared<CallbackCapture>();
    std::shared_ptr<EventSystem> previous_;
    DiagnosticLog diagnostics_{home_.path() / "support"};
    HotkeyEngine engine_{diagnostics_};
    bool started_ = false;
};

// Ordinary typing: every key-down the user types pays this. Timed in batches of 32 so the
// clock's own cost stays out of the figures.
void BM_HotkeyTapPathUnbound(benchmark::State& state) {
    DirectTap tap(state.range(0));
    if (!tap.started()) return state.SkipWithError("the tap could not be created");
    constexpr int batch = 32;
    const Event event = unbound();
    std::vector<double> samples;
    std::int64_t passed = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < batch; ++i) passed += tap.call(event) ? 1 : 0;
        const double perCall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / batch;
        state.SetIterationTime(perCall);
        samples.push_back(perCall * 1e9);
    }
    if (passed != state.iterations() * batch || tap.triggered.load() != 0)
        state.SkipWithError("an unbound key-down did not pass");
    reportPercentiles(state, samples, "median_ns", "p99_ns");
}
BENCHMARK(BM_HotkeyTapPathUnbound)->Arg(10)->Arg(100)->Arg(1000)->UseManualTime();

// A bound key-down, one at a time with the trigger handler and the log's writer idle before
// each, as when the user presses a shortcut: the time until the tap thread could hand the
// event back. Most of it is waking the trigger queue's worker and the log's writer, which on a
// virtual machine costs microseconds each; the second argument is a pause before each press
// (0, or 5 ms as between real presses, which lets the other threads' CPUs fall asleep).
void BM_HotkeyTapPathBound(benchmark::State& state) {
    DirectTap tap(state.range(0));
    if (!tap.started()) return state.SkipWithError("the tap could not be created");
    const Event event = pressed(tap.list.back());
    const auto pause = std::chrono::microseconds(state.range(1));
    std::vector<double> samples;
    std::int64_t swallowed = 0;
    std::int64_t expected = 0;
    for (auto _ : state) {
        if (pause.count() > 0) std::this_thread::sleep_for(pause);
        const auto start = std::chrono::steady_clock::now();
        swallowed += tap.call(event) ? 0 : 1;
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(elapsed);
        samples.push_back(elapsed * 1e9);
        ++expected;
        while (tap.triggered.load(std::memory_order_acquire) < expected) std::this_thread::yield();
        if (expected % 1024 == 0) tap.settle();
    }
    if (swallowed != state.iterations()) state.SkipWithError("a bound key-down passed");
    reportPercentiles(state, samples, "median_ns", "p99_ns");
}
BENCHMARK(BM_HotkeyTapPathBound)->ArgsProduct({{10, 100, 1000}, {0}})->Args({1000, 5000})->UseManualTime();

// One bound key-down typed into the sim stream, through the tap thread and the engine, until
// the trigger handler has run on the user-initiated queue. On this machine most of it is the
// stream's two thread hand-offs and the queue's, not the engine's work.
void BM_HotkeyRoundTrip(benchmark::State& state) {
    ManualMainLoop main;
    QuietLog quiet;
    pellory::platform::testing::TemporaryHome home;
    auto sim = std::make_shared<SimEventSystem>();
    auto previous = installedBackends().events;
    installEvents(sim);
    {
        DiagnosticLog diagnostics(home.path() / "support");
        std::atomic<std::int64_t> triggered{0};
        HotkeyEngine engine(diagnostics);
        engine.setOnTrigger([&](const Mapping&) { triggered.fetch_add(1, std::memory_order_release); });
        const auto list = bindings(state.range(0));
        engine.update(list);
        if (!engine.start()) {
            state.SkipWithError("the tap could not be created");
            installEvents(previous);
            return;
        }

        const Event event = pressed(list.back());
        std::vector<double> samples;
        std::int64_t expected = 0;
        for (auto _ : state) {
            const auto start = std::chrono::steady_clock::now();
            sim->type(event);
            ++expected;
            while (triggered.load(std::memory_order_acquire) < expected) std::this_thread::yield();
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            state.SetIterationTime(elapsed);
            samples.push_back(elapsed * 1e6);
            if (expected % 4096 == 0) {  // keeps the log's backlog small; not part of the path
                sim->waitUntilIdle();
                diagnostics.flush();
            }
        }
        sim->waitUntilIdle();
        engine.stop();
        if (!sim->delivered().empty()) state.SkipWithError("a bound key-down reached the applications");
        reportPercentiles(state, samples, "median_us", "p99_us");
    }
    installEvents(previous);
}
BENCHMARK(BM_HotkeyRoundTrip)->Arg(10)->Arg(100)->Arg(1000)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
