// The network filter's own sample on a busy machine: 2,001 sockets open (1,000 loopback pairs
// and their listener). Quiet: nothing new since the last sample, so only the kernel's table is
// read. Busy: one new connection since the last sample, whose owner is looked for in every
// process's descriptors. `ss -tanp` over the same table is SocketTable_ssTanp in the same run.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "BenchSupport.h"
#include "PlatformKit/testing/LoopbackConnections.h"
#include "netfilter/FilterProvider.h"

namespace {

using namespace pellory;

void FilterProvider_sample(benchmark::State& state) {
    const bool busy = state.range(0) != 0;
    bench::busySocketTable();
    auto ring = std::make_shared<net::FlowRing>();
    net::FilterProvider provider({.ring = ring});
    provider.sample();  // the baseline
    std::vector<platform::testing::LoopbackConnections> opened;
    std::size_t recorded = 0;
    for (auto _ : state) {
        if (busy) {
            state.PauseTiming();
            auto pair = platform::testing::LoopbackConnections::open(1);
            if (!pair) {
                state.SkipWithError(pair.error().c_str());
                return;
            }
            opened.push_back(std::move(*pair));
            state.ResumeTiming();
        }
        recorded += provider.sample();
    }
    state.counters["new flows"] = benchmark::Counter(static_cast<double>(recorded), benchmark::Counter::kAvgIterations);
}

}  // namespace

BENCHMARK(FilterProvider_sample)->Arg(0)->Arg(1)->ArgNames({"busy"})->Unit(benchmark::kMillisecond);
