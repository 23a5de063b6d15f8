#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "MouseGestureKit/StrokeRecogniser.h"

using pellory::GestureDirection;
using pellory::StrokeConfig;
using pellory::StrokeRecogniser;
using pellory::platform::Point;

namespace {

constexpr auto strokeUp = GestureDirection::up;
constexpr auto strokeDown = GestureDirection::down;
constexpr auto strokeLeft = GestureDirection::left;
constexpr auto strokeRight = GestureDirection::right;

// A drag through `corners` in straight lines, sampled every `step` points as a mouse reports it.
std::vector<Point> drag(const std::vector<Point>& corners, double step = 5) {
    std::vector<Point> path;
    if (corners.empty()) return path;
    path.push_back(corners.front());
    for (std::size_t i = 1; i < corners.size(); ++i) {
        const auto from = corners[i - 1];
        const auto to = corners[i];
        const double length = std::hypot(to.x - from.x, to.y - from.y);
        const int samples = std::max(1, static_cast<int>(std::ceil(length / step)));
        for (int s = 1; s <= samples; ++s) {
            const double t = static_cast<double>(s) / samples;
            path.push_back({from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t});
        }
    }
    return path;
}

struct PathCase {
    std::string name;
    std::vector<Point> path;
    std::vector<GestureDirection> expected;
};

TEST(StrokeRecogniser, PathsToStrokes) {
    const std::vector<PathCase> cases{
        {"empty path", {}, {}},
        {"single point", {{5, 5}}, {}},
        {"travel 29 is too short", drag({{0, 0}, {29, 0}}), {}},
        {"travel exactly 30 is enough", drag({{0, 0}, {30, 0}}), {strokeRight}},
        {"travel is the farthest point, not the last", drag({{0, 0}, {40, 0}, {0, 0}}), {strokeRight, strokeLeft}},
        {"one stroke down", drag({{10, 10}, {10, 90}}), {strokeDown}},
        {"y decreasing is up", drag({{10, 90}, {10, 10}}), {strokeUp}},
        {"two strokes", drag({{0, 0}, {-60, 0}, {-60, -60}}), {strokeLeft, strokeUp}},
        {"three strokes", drag({{0, 0}, {60, 0}, {60, 60}, {120, 60}}), {strokeRight, strokeDown, strokeRight}},
        {"a fourth stroke is no gesture", drag({{0, 0}, {60, 0}, {60, 60}, {120, 60}, {120, 120}}), {}},
        {"small samples merge into one stroke", drag({{0, 0}, {200, 0}}, 3), {strokeRight}},
        {"45 degrees is diagonal throughout", drag({{0, 0}, {80, 80}}), {}},
        {"dx exactly twice dy is diagonal", {{0, 0}, {40, 20}}, {}},
        {"dy exactly twice dx is diagonal", {{0, 0}, {-20, 40}}, {}},
        // Were 18 too short, the anchor would stay at the start and only `strokeDown` would be seen.
        {"a displacement of exactly 18 is a segment", {{0, 0}, {18, 0}, {18, 40}}, {strokeRight, strokeDown}},
        {"shorter than 18 leaves the anchor", {{0, 0}, {17, 0}, {17, 40}}, {strokeDown}},
        // Judged from the diagonal sample, the last point would read as a stroke strokeDown.
        {"a diagonal sample leaves the anchor", {{0, 0}, {20, 0}, {35, -20}, {40, 0}}, {strokeRight}},
    };
    const StrokeRecogniser recogniser;
    for (const auto& c : cases) EXPECT_EQ(recogniser.strokes(c.path), c.expected) << c.name;
}

TEST(StrokeRecogniser, ConfigDefaultsAndOverride) {
    EXPECT_EQ(StrokeConfig{}, (StrokeConfig{30, 18}));
    EXPECT_EQ(StrokeRecogniser{}.config, StrokeConfig{});

    StrokeRecogniser recogniser(StrokeConfig{50, 18});
    EXPECT_TRUE(recogniser.strokes(drag({{0, 0}, {40, 0}})).empty());
    recogniser.config.minimumTravel = 40;
    EXPECT_EQ(recogniser.strokes(drag({{0, 0}, {40, 0}})), std::vector{strokeRight});
}

TEST(StrokeRecogniser, DirectionOfOneDisplacement) {
    struct Case {
        double dx, dy, tolerance;
        std::optional<GestureDirection> expected;
    };
    const std::vector<Case> cases{
        {10, 4, 2, strokeRight}, {-10, 4, 2, strokeLeft}, {4, 10, 2, strokeDown}, {4, -10, 2, strokeUp},
        {10, 5, 2, {}},          {5, 10, 2, {}},          {0, 0, 2, {}},          {10, 6, 1.5, strokeRight},
        {-3, 0, 2, strokeLeft},  {0, 0.5, 2, strokeDown},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StrokeRecogniser::direction(c.dx, c.dy, c.tolerance), c.expected)
            << c.dx << "," << c.dy << " tolerance " << c.tolerance;
}

}  // namespace
