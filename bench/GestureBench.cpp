#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <memory>
#include <numbers>
#include <vector>

#include "CoreKit/logs/DiagnosticLog.h"
#include "PlatformKit/Platform.h"
#include "PlatformKit/log/Log.h"
#include "PlatformKit/multitouch/ContactRecord.h"
#include "PlatformKit/multitouch/Multitouch.h"
#include "PlatformKit/testing/SimPlatform.h"
#include "PlatformKit/testing/TemporaryHome.h"
#include "bench/BenchSupport.h"
#include "gestures/ContactRecords.h"
#include "gestures/GestureEngine.h"
#include "gestures/GestureRecognizer.h"

namespace {

using namespace pellory;
using namespace pellory::platform;

constexpr double frameInterval = 1.0 / 120;

using bench::percentile;

// One contact sequence of `contacts` fingers, packed as the service sends them: fingers on a
// ring that drifts and turns a little, too little for any gesture, so a settled hand is tracked
// on every frame (two fingers or fewer settle as a scroll). Then a frame with no contacts.
std::vector<std::vector<std::uint8_t>> sequence(int contacts) {
    constexpr int frames = 120;
    std::vector<std::vector<std::uint8_t>> packed;
    for (int step = 0; step < frames; ++step) {
        const double progress = static_cast<double>(step) / (frames - 1);
        std::vector<ContactRecord> records;
        for (int i = 0; i < contacts; ++i) {
            const double angle = 2 * std::numbers::pi * i / contacts + 0.2 * progress;
            records.push_back({i + 1, ContactRecord::touchingState,
                               static_cast<float>(0.5 + 0.02 * progress + 0.08 * std::cos(angle)),
                               static_cast<float>(0.5 + 0.08 * std::sin(angle)), 0.6f});
        }
        packed.push_back(encodeContactRecords(records));
    }
    packed.emplace_back();
    return packed;
}

// Hands the benchmark the callback a source registers, so frames go in the way the service
// sends them, without a thread hand-off.
class CapturingMultitouch final : public Multitouch {
public:
    class Device final : public MultitouchDevice {};

    std::expected<void, MultitouchLoadError> load() override { return {}; }
    std::optional<std::vector<std::shared_ptr<MultitouchDevice>>> createDeviceList() override {
        return std::vector<std::shared_ptr<MultitouchDevice>>{device};
    }
    void registerContactFrameCallback(MultitouchDevice&, ContactFrameCallback registered) override {
        callback = registered;
    }
    void unregisterContactFrameCallback(MultitouchDevice&, ContactFrameCallback) override { callback = nullptr; }
    void startDevice(MultitouchDevice&, std::int32_t) override {}
    void stopDevice(MultitouchDevice&) override {}

    std::shared_ptr<Device> device = std::make_shared<Device>();
    ContactFrameCallback callback = nullptr;
};

class DiscardingLogSink final : public LogSink {
public:
    void write(const LogRecord&) override {}
};

// The whole per-frame path: the service's callback finds the active source, decodes the
// records, and the engine runs the recogniser, the table and its session bookkeeping.
void BM_GestureFramePath(benchmark::State& state) {
    const int contacts = static_cast<int>(state.range(0));
    // The engine's suppression tap needs an event stream: the sims stand in for every backend.
    testing::SimPlatform platform;
    testing::TemporaryHome home;
    DiagnosticLog diagnostics(home.path() / "diagnostics");
    const auto previousSink = logSink();
    installLogSink(std::make_shared<DiscardingLogSink>());
    const auto previous = installedBackends().multitouch;
    auto service = std::make_shared<CapturingMultitouch>();
    installMultitouch(service);

    auto engine = std::make_shared<GestureEngine>(nullptr, diagnostics);
    engine->update({});
    if (!engine->start() || service->callback == nullptr) {
        state.SkipWithError("the engine could not start");
        return;
    }

    const auto frames = sequence(contacts);
    std::vector<double> samples;
    samples.reserve(1 << 20);
    std::size_t index = 0;
    double timestamp = 0;
    std::int32_t number = 0;
    for (auto _ : state) {
        const auto& bytes = frames[index];
        const auto count = static_cast<std::int32_t>(bytes.size() / ContactRecord::recordSize);
        const auto start = std::chrono::steady_clock::now();
        service->callback(1, bytes.empty() ? nullptr : bytes.data(), count, timestamp, ++number);
        const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(elapsed);
        if (samples.size() < samples.capacity()) samples.push_back(elapsed * 1e6);
        index = (index + 1) % frames.size();
        timestamp += frameInterval;
    }
    engine->stop();
    installMultitouch(previous);
    installLogSink(previousSink);
    diagnostics.flush();

    if (!samples.empty()) {
        state.counters["median_us"] = percentile(samples, 0.5);
        state.counters["p99_us"] = percentile(samples, 0.99);
    }
}
BENCHMARK(BM_GestureFramePath)->DenseRange(1, 10)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The decoder alone.
void BM_ContactRecordDecode(benchmark::State& state) {
    const auto frames = sequence(static_cast<int>(state.range(0)));
    const auto& bytes = frames.front();
    for (auto _ : state) {
        auto touches = ContactRecords::decode(bytes.data(), static_cast<std::int32_t>(state.range(0)));
        benchmark::DoNotOptimize(touches.data());
    }
}
BENCHMARK(BM_ContactRecordDecode)->Arg(1)->Arg(3)->Arg(10);

// The recogniser alone, on already decoded frames.
void BM_GestureRecognizerProcess(benchmark::State& state) {
    std::vector<TouchFrame> frames;
    for (const auto& bytes : sequence(static_cast<int>(state.range(0))))
        frames.push_back({ContactRecords::decode(bytes, static_cast<std::int64_t>(bytes.size() / 96)), 0});
    GestureRecognizer recognizer;
    std::size_t index = 0;
    double timestamp = 0;
    for (auto _ : state) {
        frames[index].timestamp = timestamp;
        benchmark::DoNotOptimize(recognizer.process(frames[index]));
        index = (index + 1) % frames.size();
        timestamp += frameInterval;
    }
}
BENCHMARK(BM_GestureRecognizerProcess)->Arg(1)->Arg(3)->Arg(10);

}  // namespace
