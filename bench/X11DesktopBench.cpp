// The real engines over the X11 backends on a private Xvfb with openbox, as the program runs
// them: a shortcut typed through XTEST until its binding fires, and a window command until the
// window manager has put the window where it was sent.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ActionKit/ActionRunner.h"
#include "CoreKit/logs/DiagnosticLog.h"
#include "HotkeyEngine/HotkeyEngine.h"
#include "PlatformKit/Platform.h"
#include "PlatformKit/log/Log.h"
#include "PlatformKit/testing/ScopedEnvironment.h"
#include "PlatformKit/testing/TemporaryHome.h"
#include "PlatformKit/testing/X11Session.h"
#include "PlatformKitLinux/SystemBackends.h"
#include "bench/BenchSupport.h"

namespace {

using namespace pellory;
using namespace pellory::platform;
using bench::percentile;
using testing::X11Session;

class DroppingLogSink final : public LogSink {
public:
    void write(const LogRecord&) override {}
};

// Xvfb, openbox and the program's own backend choice for that display, for one benchmark.
struct Desktop {
    std::unique_ptr<X11Session> session;
    std::unique_ptr<testing::ScopedEnvironment> environment;
    Backends previous = installedBackends();
    std::shared_ptr<LogSink> previousSink = logSink();
    std::string why;

    Desktop() {
        installLogSink(std::make_shared<DroppingLogSink>());
        session = X11Session::start(&why);
        if (!session || !session->startWindowManager(&why)) {
            session.reset();
            return;
        }
        environment = std::make_unique<testing::ScopedEnvironment>(std::map<std::string, std::optional<std::string>>{
            {"DISPLAY", session->display()}, {"XDG_SESSION_TYPE", "x11"}, {"WAYLAND_DISPLAY", std::nullopt}});
        install(systemBackends());
    }
    ~Desktop() {
        install(previous);
        installLogSink(previousSink);
        environment.reset();
    }
};

// Ctrl+A typed through XTEST until the hotkey engine's trigger handler runs (the binding fires;
// the action would start from there on the main queue). The time starts once the key events
// have been sent.
void BM_X11ShortcutToTrigger(benchmark::State& state) {
    Desktop desktop;
    if (!desktop.session) {
        state.SkipWithError(("no X server and window manager for the benchmark: " + desktop.why).c_str());
        return;
    }
    testing::TemporaryHome home;
    DiagnosticLog diagnostics(home.path() / "support");
    std::atomic<std::int64_t> triggered{0};
    {
        HotkeyEngine engine(diagnostics);
        engine.setOnTrigger([&](const Mapping&) { triggered.fetch_add(1, std::memory_order_release); });
        engine.update({Mapping{UUID::random(), "Bench", Trigger(HotkeySpec{0, Modifiers::control}),
                               ActionSpec::window(WindowCommand::leftHalf), true, std::nullopt}});
        if (!engine.start()) {
            state.SkipWithError("the hotkey engine did not start on X11");
            return;
        }
        constexpr std::uint32_t controlKey = 0xffe3;
        std::vector<double> samples;
        std::int64_t expected = 0;
        for (auto _ : state) {
            if (!desktop.session->pressChord({controlKey, 'a'})) {
                state.SkipWithError("the server's keymap has no Ctrl or 'a'");
                break;
            }
            const auto start = std::chrono::steady_clock::now();
            ++expected;
            const auto deadline = start + std::chrono::seconds(5);
            while (triggered.load(std::memory_order_acquire) < expected && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            if (triggered.load(std::memory_order_acquire) < expected) {
                state.SkipWithError("a shortcut never fired");
                break;
            }
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            state.SetIterationTime(elapsed);
            samples.push_back(elapsed * 1e6);
        }
        engine.stop();
        if (!samples.empty()) {
            state.counters["median_us"] = percentile(samples, 0.5);
            state.counters["p99_us"] = percentile(samples, 0.99);
        }
    }
    diagnostics.flush();
}
BENCHMARK(BM_X11ShortcutToTrigger)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(500);

// A window command from the binding firing (the action runner's run) until openbox reports the
// window's new frame, alternating between the left and right halves. The window belongs to
// another process as far as the program can tell (openbox's), as the user's windows do.
void BM_X11WindowCommandToGeometry(benchmark::State& state) {
    Desktop desktop;
    if (!desktop.session) {
        state.SkipWithError(("no X server and window manager for the benchmark: " + desktop.why).c_str());
        return;
    }
    auto& x = *desktop.session;
    const auto window = x.createWindow(200, 150, 400, 300, "Bench", x.windowManagerPid());
    x.sendRequest(window, "_NET_ACTIVE_WINDOW", {2, 0, 0});
    if (!window || !x.waitUntil([&] {
            return x.property(x.root(), "_NET_ACTIVE_WINDOW") == std::vector<std::uint32_t>{window};
        })) {
        state.SkipWithError("the benchmark's window did not show or become active");
        return;
    }
    auto area = x.property(x.root(), "_NET_WORKAREA");
    area.resize(4, 0);
    const int half = static_cast<int>(area[2]) / 2;
    testing::TemporaryHome home;
    DiagnosticLog diagnostics(home.path() / "support");
    std::vector<double> samples;
    {
        ActionRunner runner(diagnostics);
        bool left = true;
        for (auto _ : state) {
            const int expectedX = static_cast<int>(area[0]) + (left ? 0 : half);
            const auto start = std::chrono::steady_clock::now();
            runner.run(ActionSpec::window(left ? WindowCommand::leftHalf : WindowCommand::rightHalf));
            const bool moved = x.waitUntil(
                [&] {
                    const auto frame = x.frame(window);
                    return frame && frame->x == expectedX && frame->width == half;
                },
                std::chrono::seconds(5));
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (!moved) {
                state.SkipWithError("the window never reached its half");
                break;
            }
            state.SetIterationTime(elapsed);
            samples.push_back(elapsed * 1e6);
            left = !left;
        }
        runner.waitForWindowCommands();
    }
    diagnostics.flush();
    if (!samples.empty()) {
        state.counters["median_us"] = percentile(samples, 0.5);
        state.counters["p99_us"] = percentile(samples, 0.99);
    }
}
BENCHMARK(BM_X11WindowCommandToGeometry)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(300);

}  // namespace
