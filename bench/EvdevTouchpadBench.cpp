#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "PlatformKitLinux/evdev/TouchpadFrames.h"
#include "gestures/ContactRecords.h"
#include "gestures/TouchFrame.h"

namespace {

using namespace pellory;
using namespace pellory::platform::evdev;

input_event inputEvent(std::uint16_t type, std::uint16_t code, std::int32_t value) {
    input_event event{};
    event.type = type;
    event.code = code;
    event.value = value;
    return event;
}

// One report of a swipe with `fingers` fingers down, each moved a step.
std::vector<input_event> report(int fingers, int step) {
    std::vector<input_event> events;
    for (int finger = 0; finger < fingers; ++finger) {
        events.push_back(inputEvent(EV_ABS, ABS_MT_SLOT, finger));
        events.push_back(inputEvent(EV_ABS, ABS_MT_POSITION_X, 1000 + 600 * finger + 7 * step));
        events.push_back(inputEvent(EV_ABS, ABS_MT_POSITION_Y, 2000 - 11 * step));
        events.push_back(inputEvent(EV_ABS, ABS_MT_PRESSURE, 40 + step % 5));
    }
    auto sync = inputEvent(EV_SYN, SYN_REPORT, 0);
    sync.input_event_sec = 100;
    sync.input_event_usec = step * 8000;
    events.push_back(sync);
    return events;
}

// A recorded trackpad frame through the reader's state machine to the touch frame the gesture
// engine gets: slots followed, positions normalised, records packed, records decoded.
void BM_EvdevTouchpadFrame(benchmark::State& state) {
    const int fingers = static_cast<int>(state.range(0));
    TouchpadFrames frames({{0, 4000}, {0, 2500}, 5, AxisRange{0, 255}, std::nullopt});
    for (int finger = 0; finger < fingers; ++finger) {
        frames.feed(inputEvent(EV_ABS, ABS_MT_SLOT, finger));
        frames.feed(inputEvent(EV_ABS, ABS_MT_TRACKING_ID, 100 + finger));
    }
    std::vector<std::vector<input_event>> reports;
    for (int step = 0; step < 64; ++step) reports.push_back(report(fingers, step));
    std::size_t index = 0;
    for (auto _ : state) {
        for (const auto& event : reports[index])
            if (frames.feed(event)) {
                TouchFrame frame{ContactRecords::decode(frames.records(), frames.count()), frames.timestamp()};
                benchmark::DoNotOptimize(frame.touches.data());
            }
        index = (index + 1) % reports.size();
    }
}
BENCHMARK(BM_EvdevTouchpadFrame)->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Unit(benchmark::kNanosecond);

}  // namespace
