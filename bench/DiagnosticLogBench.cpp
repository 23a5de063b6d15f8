#include <benchmark/benchmark.h>

#include <string>

#include "CoreKit/logs/DiagnosticLog.h"
#include "PlatformKit/testing/TemporaryHome.h"

namespace {

using pellory::DiagnosticLog;

const std::string message = "fingers=3 travel=(142.0, -3.5) spread=0.12 gesture=3-finger swipe left fired=Left Half";

// What a caller on an event-tap thread pays: stamp, format, queue.
void BM_DiagnosticLogNote(benchmark::State& state) {
    pellory::platform::testing::TemporaryHome home;
    DiagnosticLog log(home.path() / "log");
    std::int64_t queued = 0;
    for (auto _ : state) {
        log.note("gesture", message);
        // Keeps the backlog (and the memory it holds) bounded; not part of the caller's cost.
        if (++queued % 10000 == 0) {
            state.PauseTiming();
            log.flush();
            state.ResumeTiming();
        }
    }
    log.flush();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DiagnosticLogNote);

// Notes written to disk per second; each batch of 10,000 (about 1.2 MB) crosses rotations.
void BM_DiagnosticLogSustained(benchmark::State& state) {
    pellory::platform::testing::TemporaryHome home;
    DiagnosticLog log(home.path() / "log");
    constexpr int batch = 10000;
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i) log.note("gesture", message);
        log.flush();
    }
    state.SetItemsProcessed(state.iterations() * batch);
    state.SetBytesProcessed(state.iterations() * batch * static_cast<std::int64_t>(message.size() + 35));
}
BENCHMARK(BM_DiagnosticLogSustained)->Unit(benchmark::kMillisecond);

}  // namespace
