#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "MouseGestureKit/StrokeRecogniser.h"

namespace {

using pellory::StrokeRecogniser;
using pellory::platform::Point;

constexpr int pathPoints = 10000;

// Right, down, right in equal thirds; `jitter` points of deterministic noise on every sample,
// as a shaky hand or a high-rate mouse gives.
std::vector<Point> threeStrokes(double jitter) {
    std::vector<Point> path;
    path.reserve(pathPoints);
    std::uint32_t seed = 12345;
    auto noise = [&] {
        seed = seed * 1664525u + 1013904223u;
        return jitter * (static_cast<double>(seed >> 8) / (1u << 24) * 2 - 1);
    };
    const int third = pathPoints / 3;
    for (int i = 0; i < pathPoints; ++i) {
        Point p;
        if (i < third)
            p = {i * 0.1, 0};
        else if (i < 2 * third)
            p = {third * 0.1, (i - third) * 0.1};
        else
            p = {third * 0.1 + (i - 2 * third) * 0.1, third * 0.1};
        path.push_back({p.x + noise(), p.y + noise()});
    }
    return path;
}

// A 10,000-point right, down, right gesture.
void BM_StrokeRecogniserThreeStrokes(benchmark::State& state) {
    const auto path = threeStrokes(static_cast<double>(state.range(0)));
    const StrokeRecogniser recogniser;
    if (recogniser.strokes(path).size() != 3) state.SkipWithError("the path is not three strokes");
    for (auto _ : state) benchmark::DoNotOptimize(recogniser.strokes(path));
    state.SetItemsProcessed(state.iterations() * pathPoints);
}
BENCHMARK(BM_StrokeRecogniserThreeStrokes)->Arg(0)->Arg(3)->ArgName("jitter");

// 10,000 samples that never stray 30 points from the press: the travel scan reads them all.
void BM_StrokeRecogniserNoTravel(benchmark::State& state) {
    std::vector<Point> path;
    for (int i = 0; i < pathPoints; ++i) path.push_back({static_cast<double>(i % 20), static_cast<double>(i % 7)});
    const StrokeRecogniser recogniser;
    for (auto _ : state) benchmark::DoNotOptimize(recogniser.strokes(path));
    state.SetItemsProcessed(state.iterations() * pathPoints);
}
BENCHMARK(BM_StrokeRecogniserNoTravel);

}  // namespace
