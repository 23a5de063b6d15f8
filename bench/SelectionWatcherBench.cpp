#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "PlatformKit/Platform.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/testing/CapturingLogSink.h"
#include "SelectionKit/SelectionWatcher.h"
#include "bench/BenchSupport.h"

namespace {

using namespace pellory;
using namespace pellory::platform;

// The selection watcher's reaction to one event as its tap delivers it, over a mix of what a user
// does: presses, drags, double clicks, typing, shift-arrows and scrolls. The callbacks only count,
// as the owner's only hand the work to the main queue.
void BM_SelectionWatcherEvent(benchmark::State& state) {
    ManualMainLoop main;
    testing::CapturedLog log;
    auto capture = std::make_shared<bench::CallbackCapture>();
    auto previous = installedBackends().events;
    installEvents(capture);

    std::int64_t looks = 0;
    std::int64_t dismisses = 0;
    selection::SelectionWatcher watcher;
    watcher.onPossibleSelection = [&](const std::string& words) { looks += static_cast<std::int64_t>(words.size()); };
    watcher.onDismiss = [&] { ++dismisses; };
    if (!watcher.start() || !capture->callback) {
        state.SkipWithError("the tap could not be created");
        return;
    }
    std::array<Event, 8> events{
        Event{.type = EventTypes::leftMouseDown, .location = {100, 100}, .clickState = 1},
        Event{.type = EventTypes::leftMouseUp, .location = {180, 104}, .clickState = 1},
        Event{.type = EventTypes::leftMouseDown, .location = {100, 100}, .clickState = 2},
        Event{.type = EventTypes::leftMouseUp, .location = {100, 100}, .clickState = 2},
        Event{.type = EventTypes::keyDown, .keyCode = 4},
        Event{.type = EventTypes::keyDown, .keyCode = 124, .flags = ModifierFlags::shift},
        Event{.type = EventTypes::scrollWheel},
        Event{.type = EventTypes::keyDown, .keyCode = 0, .flags = ModifierFlags::command},
    };
    std::size_t next = 0;
    for (auto _ : state) {
        auto& event = events[next];
        next = (next + 1) % events.size();
        benchmark::DoNotOptimize(capture->callback(event.type, event));
    }
    benchmark::DoNotOptimize(looks + dismisses);
    watcher.stop();
    installEvents(previous);
}
BENCHMARK(BM_SelectionWatcherEvent);

}  // namespace
