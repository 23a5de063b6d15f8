// The flow monitor taking one batch of a busy machine's connections: 2,000 flows from 200
// programs, each to its own host, through alerts, the seen store and the per-program rows. The
// first batch of a run is the costly one (every program and host new); the steady state is the
// same batch again.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "CoreKit/logs/DiagnosticLog.h"
#include "NetKit/FlowMonitor.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/testing/ManualWork.h"
#include "PlatformKit/testing/TemporaryHome.h"

namespace {

using namespace pellory;
using namespace pellory::net;

class HeldSource final : public FlowSource {
public:
    FlowScope scope() const override { return FlowScope::ownUserPolled(3); }
    bool canBlock() const override { return false; }
    bool isRunning() const override { return true; }
    void setOnFlows(Handler handler) override { handler_ = std::move(handler); }
    std::expected<void, std::string> start() override { return {}; }
    void stop() override {}
    void deliver(std::vector<Flow> batch) { handler_(std::move(batch)); }

private:
    Handler handler_;
};

std::vector<Flow> busyMachine(double at) {
    std::vector<Flow> flows;
    for (int index = 0; index < 2000; ++index) {
        Flow flow;
        flow.pid = 1000 + index / 10;
        flow.processStartedAt = 1000;
        flow.executablePath = "/usr/bin/program-" + std::to_string(index / 10);
        flow.name = "program-" + std::to_string(index / 10);
        flow.local = {"10.0.0.5", static_cast<std::uint16_t>(30000 + index), false};
        flow.remote = {"198.51." + std::to_string(index / 250) + "." + std::to_string(index % 250), 443, false};
        flow.firstSeen = at;
        flow.lastSeen = at;
        flows.push_back(std::move(flow));
    }
    return flows;
}

void FlowMonitor_batch(benchmark::State& state) {
    const bool steady = state.range(0) != 0;
    platform::ManualMainLoop loop;
    // The names and the processes' origins are asked off the main thread: held, so only the
    // main thread's share is measured.
    platform::testing::ManualWork offMain;
    platform::testing::TemporaryHome home;
    DiagnosticLog log{home.path() / "logs"};
    auto source = std::make_shared<HeldSource>();
    auto monitor = FlowMonitor::create(
        {.directory = home.path() / "support",
         .learningStartedAt = 1,
         .source = [source](int) { return source; },
         .resolver =
             [](HostResolver::Handler handler) {
                 return std::make_shared<HostResolver>(
                     std::move(handler), [](const std::string&) { return std::optional<std::string>{}; },
                     std::set<std::string>{});
             },
         .log = &log});
    monitor->addWatcher();
    const auto batch = busyMachine(1'000'000'000);
    if (steady) {
        source->deliver(batch);
        loop.runUntilIdle();
    }
    for (auto _ : state) {
        if (!steady) {
            state.PauseTiming();
            monitor->forgetEverything();
            state.ResumeTiming();
        }
        source->deliver(batch);
        loop.runUntilIdle();
    }
    state.counters["flows"] = static_cast<double>(monitor->flowCount());
    state.counters["programs"] = static_cast<double>(monitor->apps().size());
    monitor->removeWatcher();
}

}  // namespace

BENCHMARK(FlowMonitor_batch)->Arg(0)->Arg(1)->ArgNames({"steady"})->Unit(benchmark::kMicrosecond);
