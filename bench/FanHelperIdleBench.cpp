// The fan helper at rest: the timers that fire over a simulated idle hour (no client, no fans
// held), on the manual clock. Nothing should fire but the one idle-exit deadline; the first run
// sets that deadline past the hour, the second leaves it at its default.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include <chrono>
#include <filesystem>

#include "PlatformKit/codeidentity/PeerProcess.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/fans/SimSMC.h"
#include "fanhelper/FanHelperService.h"

namespace {

using namespace pellory;

void FanHelper_idleHourTimerFirings(benchmark::State& state) {
    const bool exitWhenIdle = state.range(0) != 0;
    char pattern[] = "/tmp/fanhelper-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return state.SkipWithError("No temporary folder.");
    const std::filesystem::path folder = pattern;
    double firings = 0;
    for (auto _ : state) {
        platform::ManualMainLoop loop;
        FanHelperService::Options options;
        options.folder = folder;
        options.testingFolderOwner = platform::ownUserID();
        auto sim = std::make_shared<platform::SimSMC>();
        sim->setFans({{1200, 6000, 1200, 1200, 0}, {1200, 6000, 1200, 1200, 0}});
        options.engine.transport = sim;
        if (!exitWhenIdle) options.idleExitAfter = 2 * 3600.0;
        bool exited = false;
        options.onExit = [&exited] { exited = true; };
        auto service = FanHelperService::start(std::move(options));
        if (!service) return state.SkipWithError(service.error().c_str());
        loop.runUntilIdle();
        const auto end = loop.clock().uptime() + std::chrono::hours(1);
        firings = 0;
        while (loop.clock().fireNext(end)) {
            ++firings;
            loop.runUntilIdle();
        }
        benchmark::DoNotOptimize(exited);
    }
    state.counters["timerFirings"] = firings;
    std::filesystem::remove_all(folder);
}
BENCHMARK(FanHelper_idleHourTimerFirings)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
