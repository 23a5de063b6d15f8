#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "ClipboardKit/ClipboardFile.h"
#include "ClipboardKit/ClipboardHistory.h"
#include "ClipboardKit/ClipboardMonitor.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/files/Files.h"
#include "PlatformKit/log/Log.h"
#include "PlatformKit/testing/SimPlatform.h"
#include "PlatformKit/testing/TemporaryHome.h"

namespace {

using namespace pellory;

constexpr int historySize = 500;
constexpr std::size_t longCharacters = 128000;

// Short texts are a line of prose; long ones are 128,000 characters of accented prose, so the
// Unicode paths run rather than the ASCII shortcuts.
std::string copyText(int n, bool isLong) {
    std::string text = "Copy " + std::to_string(n) + ": the caf\u00e9 on the corner opens at nine";
    if (!isLong) return text;
    text.reserve(longCharacters * 2);
    const std::string_view filler = " cr\u00e8me br\u00fbl\u00e9e";  // 14 characters
    while (text.size() < longCharacters + 600) text += filler;
    return text;
}

ClipboardItem item(int n, bool isLong) {
    std::array<std::uint8_t, 16> bytes{};
    bytes[0] = static_cast<std::uint8_t>(n >> 8);
    bytes[1] = static_cast<std::uint8_t>(n);
    return ClipboardItem{platform::UUID(bytes),
                         copyText(n, isLong),
                         platform::WallTime{} + std::chrono::seconds(n),
                         std::string("org.example.editor"),
                         std::string("Editor"),
                         n % 50 == 0};
}

const ClipboardHistory& fullHistory(bool isLong) {
    static const auto make = [](bool longTexts) {
        ClipboardHistory history(historySize);
        for (int n = 0; n < historySize; ++n) history.insert(item(n, longTexts));
        return history;
    };
    static const ClipboardHistory shortHistory = make(false);
    if (!isLong) return shortHistory;
    static const ClipboardHistory longHistory = make(true);
    return longHistory;
}

void BM_ClipboardInsert(benchmark::State& state) {
    const bool isLong = state.range(0) != 0;
    ClipboardHistory history = fullHistory(isLong);
    int n = historySize;
    for (auto _ : state) {
        // A new text at the top; the oldest unpinned one goes.
        history.insert(item(n++, isLong));
        benchmark::DoNotOptimize(history.items().data());
    }
}
BENCHMARK(BM_ClipboardInsert)->ArgName("long")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_ClipboardTrim(benchmark::State& state) {
    const bool isLong = state.range(0) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        ClipboardHistory history = fullHistory(isLong);
        state.ResumeTiming();
        history.setMaximum(historySize / 2);
        benchmark::DoNotOptimize(history.items().data());
        state.PauseTiming();
        history = ClipboardHistory(1);  // freed outside the timing
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ClipboardTrim)->ArgName("long")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_ClipboardSearch(benchmark::State& state) {
    const bool isLong = state.range(0) != 0;
    const ClipboardHistory& history = fullHistory(isLong);
    for (auto _ : state) {
        // Typed with other case and without the accent; every item is read to the end.
        auto found = history.search("CAFE ON THE CORNER CLOSES");
        benchmark::DoNotOptimize(found.data());
    }
}
BENCHMARK(BM_ClipboardSearch)->ArgName("long")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_ClipboardSave(benchmark::State& state) {
    const bool isLong = state.range(0) != 0;
    platform::testing::TemporaryHome home;
    const auto file = home.path() / "support" / std::string(ClipboardFile::fileName);
    const ClipboardHistory& history = fullHistory(isLong);
    for (auto _ : state) {
        auto written = platform::files::writeAtomically(file, ClipboardFile::encode(history.items()));
        benchmark::DoNotOptimize(written);
    }
}
BENCHMARK(BM_ClipboardSave)->ArgName("long")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One poll that finds a new copy, at 500 copies already kept (short or long ones): reading the
// clipboard, the policy and the insert, as the main thread runs them; the save runs on the
// monitor's queue.
void BM_ClipboardCapture(benchmark::State& state) {
    const bool isLong = state.range(0) != 0;
    platform::setMinimumLogLevel(platform::LogLevel::error);
    platform::testing::TemporaryHome home;
    platform::ManualMainLoop loop;
    platform::testing::SimPlatform sim;
    sim.world().setFrontmost(sim.world().addApp("org.example.editor", "Editor").pid());
    const auto folder = home.path() / "support";
    (void)platform::files::writeAtomically(folder / std::string(ClipboardFile::fileName),
                                           ClipboardFile::encode(fullHistory(isLong).items()));
    ClipboardMonitor monitor(ClipboardPolicy{ClipboardPolicy::defaultExclusions(), longCharacters, historySize, false},
                             true, folder);
    int n = historySize;
    for (auto _ : state) {
        sim.pasteboard().copyText(copyText(n++, false));
        loop.advance(ClipboardMonitor::pollInterval);
        if (isLong) {
            // Each save of 75 MB is let finish, so the queue holds one copy at a time.
            state.PauseTiming();
            monitor.waitUntilStored();
            state.ResumeTiming();
        }
    }
    benchmark::DoNotOptimize(monitor.history().items().data());
}
BENCHMARK(BM_ClipboardCapture)->ArgName("long")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
