#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "PlatformKit/dispatch/Qos.h"
#include "PlatformKit/dispatch/RunLoop.h"
#include "PlatformKit/testing/CapturingLogSink.h"
#include "PlatformKit/testing/X11Session.h"
#include "PlatformKitLinux/x11/Connection.h"
#include "PlatformKitLinux/x11/X11EventSystem.h"
#include "bench/BenchSupport.h"

namespace {

using namespace pellory;
using namespace pellory::platform;
using bench::percentile;

// When the tap's callback last ran, for the benchmark thread to wait on.
class Arrivals {
public:
    void note() {
        {
            std::lock_guard lock(mutex_);
            last_ = std::chrono::steady_clock::now();
            ++count_;
        }
        changed_.notify_one();
    }
    // The arrival after the `count`th, or nothing within 5 s.
    std::optional<std::chrono::steady_clock::time_point> waitPast(std::int64_t count) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, std::chrono::seconds(5), [&] { return count_ > count; })) return std::nullopt;
        return last_;
    }
    std::int64_t count() {
        std::lock_guard lock(mutex_);
        return count_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::chrono::steady_clock::time_point last_;
    std::int64_t count_ = 0;
};

// A key pressed through XTEST on a private X server (Xvfb), until the tap's callback runs on its
// thread: arg 0 for a listen-only tap (XInput 2 raw events), arg 1 for an active tap that
// declared the key and swallows it (a synchronous grab, then its release). The time starts when
// the press has been sent (the XTEST helper returns after its flush).
void BM_X11KeyPressToTap(benchmark::State& state) {
    const bool grabbed = state.range(0) == 1;
    testing::CapturedLog log;
    std::string why;
    auto session = testing::X11Session::start(&why);
    if (!session) {
        state.SkipWithError(("no X server for the benchmark: " + why).c_str());
        return;
    }
    auto connection = x11::Connection::open(session->display());
    if (!connection) {
        state.SkipWithError(connection.error().c_str());
        return;
    }
    auto events = std::make_shared<x11::X11EventSystem>(*connection);
    auto loop = RunLoop::spawn("bench.x11-tap", Qos::userInteractive);
    Arrivals arrivals;
    auto tap = events->createTap(
        grabbed ? TapOptions::defaultTap : TapOptions::listenOnly, maskBit(EventTypes::keyDown),
        [&](EventType, Event&) {
            arrivals.note();
            return !grabbed;
        },
        *loop);
    if (!tap) {
        state.SkipWithError(tap.error().description().c_str());
        return;
    }
    constexpr std::uint16_t keyA = 0;  // X keycode 38 on the server's evdev keymap
    if (grabbed) (*tap)->setSwallowable({.keyDowns = {{.keyCode = keyA}}});

    std::vector<double> samples;
    for (auto _ : state) {
        const auto before = arrivals.count();
        if (!session->pressKey('a')) {
            state.SkipWithError("the server's keymap has no 'a'");
            break;
        }
        const auto sent = std::chrono::steady_clock::now();
        const auto arrived = arrivals.waitPast(before);
        if (!arrived) {
            state.SkipWithError("a key press never reached the tap");
            break;
        }
        const auto elapsed = std::chrono::duration<double>(*arrived - sent).count();
        state.SetIterationTime(std::max(elapsed, 0.0));
        samples.push_back(elapsed * 1e6);
    }
    tap->reset();
    loop->stop();
    if (!samples.empty()) {
        state.counters["median_us"] = percentile(samples, 0.5);
        state.counters["p99_us"] = percentile(samples, 0.99);
    }
}
BENCHMARK(BM_X11KeyPressToTap)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace
