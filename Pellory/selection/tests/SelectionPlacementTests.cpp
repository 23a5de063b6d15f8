#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "Pellory/selection/SelectionPlacement.h"

using namespace pellory;
using namespace pellory::selection;
using platform::Point;
using platform::Rect;
using platform::ScreenInfo;
using platform::Size;

namespace {

Rect rect(double x, double y, double width, double height) { return {{x, y}, {width, height}}; }

// A 1440 × 900 primary display with a 25-point top bar, and a taller display to its right.
const ScreenInfo primary{1, rect(0, 0, 1440, 900), rect(0, 0, 1440, 875)};
const ScreenInfo secondary{2, rect(1440, 0, 1920, 1080), rect(1440, 40, 1920, 1040)};
const std::vector<ScreenInfo> both{primary, secondary};

struct BarCase {
    const char* name;
    std::optional<Rect> bounds;  // accessibility space
    Size size;
    Point fallback;
    std::vector<ScreenInfo> screens;
    std::optional<ScreenInfo> mainScreen;
    Point expected;
};

TEST(SelectionPlacementTest, BarSitsAboveTheSelectionInsideTheVisibleFrame) {
    const BarCase cases[] = {
        {"centred 8 above the selection", rect(700, 400, 100, 20), {200, 30}, {0, 0}, both, primary, {650, 508}},
        {"no bounds: 16 above the pointer", std::nullopt, {200, 30}, {500, 300}, both, primary, {400, 316}},
        {"top of the screen: below by its height and 24",
         rect(700, 5, 100, 20),
         {200, 30},
         {0, 0},
         both,
         primary,
         {650, 849}},
        {"top of a short screen: never below the bottom margin",
         rect(700, 5, 100, 20),
         {200, 30},
         {0, 0},
         {ScreenInfo{1, rect(0, 0, 800, 40), rect(0, 0, 800, 40)}},
         ScreenInfo{1, rect(0, 0, 800, 40), rect(0, 0, 800, 40)},
         {596, 4}},
        {"right edge: 4 inside", rect(1400, 400, 30, 20), {200, 30}, {0, 0}, both, primary, {1236, 508}},
        {"left edge: 4 inside", rect(0, 400, 30, 20), {200, 30}, {0, 0}, both, primary, {4, 508}},
        {"bottom edge: 4 above the visible frame", std::nullopt, {200, 30}, {2000, 10}, both, primary, {1900, 44}},
        {"bar wider than the screen sticks to the right margin",
         rect(700, 400, 100, 20),
         {1500, 30},
         {0, 0},
         both,
         primary,
         {-64, 508}},
        {"second screen, measured from the first screen's top",
         rect(2000, 100, 100, 20),
         {200, 30},
         {0, 0},
         both,
         primary,
         {1950, 808}},
        {"a taller screen left of the primary, measured from the primary's top",
         rect(-1180, 200, 80, 16),
         {200, 30},
         {0, 0},
         {primary, ScreenInfo{3, rect(-1280, -124, 1280, 1024), rect(-1280, -124, 1280, 1024)}},
         primary,
         {-1240, 708}},
        {"off every screen: the main screen's frame",
         std::nullopt,
         {200, 30},
         {-900, 300},
         both,
         secondary,
         {1444, 316}},
        {"no screen at all: unchanged", rect(700, 400, 100, 20), {200, 30}, {0, 0}, {}, std::nullopt, {650, 8 - 400}},
        {"no screen and no bounds: unchanged", std::nullopt, {200, 30}, {-900, 5000}, {}, std::nullopt, {-1000, 5016}},
    };
    for (const BarCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SelectionPlacement::barOrigin(c.bounds, c.size, c.fallback, c.screens, c.mainScreen), c.expected);
    }
}

TEST(SelectionPlacementTest, BarGapIsTheDistanceAboveTheSelection) {
    EXPECT_EQ(SelectionPlacement::barOrigin(rect(700, 400, 100, 20), {200, 30}, {}, both, primary, 20),
              (Point{650, 520}));
}

struct AnswerCase {
    const char* name;
    Point near;
    Size size;
    std::vector<ScreenInfo> screens;
    std::optional<ScreenInfo> mainScreen;
    Point expected;
};

TEST(SelectionPlacementTest, AnswerSitsNearThePointerInsideTheVisibleFrame) {
    const AnswerCase cases[] = {
        {"centred 12 above the pointer", {700, 400}, {320, 100}, both, primary, {540, 412}},
        {"near the top: its top 12 below the pointer", {700, 860}, {320, 100}, both, primary, {540, 748}},
        {"taller than the room below: 6 above the bottom", {700, 50}, {320, 900}, both, primary, {540, 6}},
        {"left edge: 6 inside", {10, 400}, {320, 100}, both, primary, {6, 412}},
        {"right edge: 6 inside", {1435, 400}, {320, 100}, both, primary, {1114, 412}},
        {"second screen's own visible frame", {1500, 20}, {320, 100}, both, primary, {1446, 46}},
        {"off every screen: the main screen", {5000, 400}, {320, 100}, both, secondary, {3034, 412}},
        {"no screen: unchanged", {10, 2000}, {320, 100}, {}, std::nullopt, {-150, 2012}},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SelectionPlacement::answerOrigin(c.near, c.size, c.screens, c.mainScreen), c.expected);
    }
}

}  // namespace
