// One poll of the socket table with 2,001 sockets open (1,000 loopback pairs and their
// listener), through sock_diag and through /proc/net, beside `ss -tanp` over the same table in
// the same run. Both sides walk every process's descriptors to find the sockets' owners.
#include <benchmark/benchmark.h>

#include <optional>

#include "BenchSupport.h"
#include "PlatformKit/process/ChildProcess.h"
#include "PlatformKit/testing/LoopbackConnections.h"
#include "netshared/SocketTable.h"

namespace {

using namespace pellory;

void pollSocketTable(benchmark::State& state, bool useSockDiag) {
    bench::busySocketTable();
    net::SocketTable::Source source;
    source.useSockDiag = useSockDiag;
    std::size_t sockets = 0;
    for (auto _ : state) {
        auto scan =
            net::SocketTable::scan(std::nullopt, {net::FlowState::established, net::FlowState::listening}, source);
        sockets = 0;
        for (const auto& [process, entries] : scan) sockets += entries.size();
        benchmark::DoNotOptimize(scan);
    }
    state.counters["sockets"] = static_cast<double>(sockets);
}

void SocketTable_pollSockDiag(benchmark::State& state) { pollSocketTable(state, true); }
void SocketTable_pollProcNet(benchmark::State& state) { pollSocketTable(state, false); }

void SocketTable_ssTanp(benchmark::State& state) {
    bench::busySocketTable();
    platform::ProcessRequest request;
    request.executable = "ss";
    request.arguments = {"-tanp"};
    std::size_t lines = 0;
    for (auto _ : state) {
        auto result = platform::runProcess(request);
        if (!result || result->exitStatus != 0) {
            state.SkipWithError("ss -tanp could not be run; install iproute2.");
            return;
        }
        lines =
            static_cast<std::size_t>(std::count(result->standardOutput.begin(), result->standardOutput.end(), '\n'));
    }
    state.counters["lines"] = static_cast<double>(lines);
}

}  // namespace

BENCHMARK(SocketTable_pollSockDiag)->Unit(benchmark::kMillisecond);
BENCHMARK(SocketTable_pollProcNet)->Unit(benchmark::kMillisecond);
BENCHMARK(SocketTable_ssTanp)->Unit(benchmark::kMillisecond);
