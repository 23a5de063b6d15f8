#include <benchmark/benchmark.h>

#include <memory>

#include "CoreKit/logs/DiagnosticLog.h"
#include "Pellory/app/AppCoordinator.h"
#include "Pellory/app/InputEngines.h"
#include "Pellory/ui/icons/MenuBarIcon.h"
#include "Pellory/ui/panels/Toast.h"
#include "PlatformKit/defaults/Defaults.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/testing/SimPlatform.h"
#include "PlatformKit/testing/TemporaryHome.h"

namespace {

using namespace pellory;

// From nothing to every engine running: construction, wiring, the bindings handed over and the
// tap threads up. The three-second start delay is not part of it, nor the permissions' reading,
// which a worker does, and the launch lines that wait for it.
void BM_CoordinatorConstructionAndStart(benchmark::State& state) {
    platform::ManualMainLoop main;
    platform::testing::SimPlatform sim;
    platform::testing::TemporaryHome home;
    DiagnosticLog diagnostics{home.path() / "support"};
    // Never shown: the launch toast comes two seconds after a start the benchmark does not wait for.
    MenuBarIcon icon;
    Toast toast(icon);
    for (auto _ : state) {
        auto coordinator =
            AppCoordinator::create({std::make_shared<platform::Defaults>("com.veskor.pellory.bench"), diagnostics,
                                    toast, home.path() / "support" / "mappings.json", "6.1"});
        coordinator->start();
        benchmark::DoNotOptimize(coordinator->inputEngines()->isHotkeyEngineRunning());
        state.PauseTiming();
        coordinator.reset();
        main.runUntilIdle();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CoordinatorConstructionAndStart)->Unit(benchmark::kMillisecond);

}  // namespace
