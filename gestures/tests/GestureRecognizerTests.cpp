#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "gestures/GestureRecognizer.h"
#include "gestures/tests/GestureTestSupport.h"

using namespace pellory;
using namespace pellory::gesturetest;

namespace {

constexpr double pi = std::numbers::pi;
const auto right = GestureDirection::right;
const auto expand = GestureDirection::expand;
const auto contract = GestureDirection::contract;

// The frame index at which the centroid has first travelled `distance` from its position in
// frame `from`.
std::size_t firstFrameBeyond(const std::vector<TouchFrame>& frames, std::size_t from, double distance) {
    const auto start = *frames[from].centroid();
    for (std::size_t i = from; i < frames.size(); ++i) {
        const auto at = frames[i].centroid();
        if (at && std::hypot(at->x - start.x, at->y - start.y) >= distance) return i;
    }
    return frames.size();
}

// Fingers evenly spaced on a circle of `radius` around (0.5, 0.5), turned by `turn` radians.
std::vector<Finger> ring(int count, double radius, double turn, double firstAngle = pi / 2) {
    std::vector<Finger> fingers;
    for (int i = 0; i < count; ++i) {
        const double angle = firstAngle + turn + 2 * pi * i / count;
        fingers.push_back({i + 1, 0.5 + radius * std::cos(angle), 0.5 + radius * std::sin(angle)});
    }
    return fingers;
}

// Settles `start` (at rest from 0 to 0.05 s), moves to `end` by 0.15 s, rests there (too long
// for a tap), then lifts.
std::vector<TouchFrame> settleThenMove(const std::vector<Finger>& start, const std::vector<Finger>& end) {
    std::vector<TouchFrame> frames;
    for (int i = 0; i <= 5; ++i) frames.push_back(frameAt(0.01 * i, start));
    for (int i = 1; i <= 10; ++i) {
        std::vector<Finger> between;
        for (std::size_t f = 0; f < start.size(); ++f)
            between.push_back({start[f].id, start[f].x + (end[f].x - start[f].x) * i / 10.0,
                               start[f].y + (end[f].y - start[f].y) * i / 10.0});
        frames.push_back(frameAt(0.05 + 0.01 * i, between));
    }
    for (int i = 1; i <= 20; ++i) frames.push_back(frameAt(0.15 + 0.01 * i, end));
    frames.push_back(frameAt(0.36, {}));
    return frames;
}

}  // namespace

TEST(GestureRecognition, ASwipeIsRecognisedInTheFrameThatFirstMeetsBothThresholds) {
    const auto frames = touchFrames(swipe(3, 0.1, 0));
    GestureRecognizer recognizer;
    const auto found = feed(recognizer, frames);
    ASSERT_EQ(found.size(), 1u) << "one gesture per sequence";
    EXPECT_EQ(found[0].gesture, spec(3, GestureKind::swipe, right));
    EXPECT_EQ(found[0].frame, firstFrameBeyond(frames, 0, 0.08));
    EXPECT_FALSE(recognizer.lastDecline());

    // The next sequence is recognised afresh.
    auto later = touchFrames(swipe(3, 0.1, 0));
    for (auto& frame : later) frame.timestamp += 0.5;
    EXPECT_EQ(feed(recognizer, later).size(), 1u);
}

TEST(GestureRecognition, SwipesTakeTheAxisTheyLieAlongForEachFingerCount) {
    const struct {
        double dx, dy;
        GestureDirection direction;
    } cases[] = {{0.12, 0, GestureDirection::right},    {-0.12, 0, GestureDirection::left},
                 {0, 0.12, GestureDirection::up},       {0, -0.12, GestureDirection::down},
                 {0.12, 0.05, GestureDirection::right}, {-0.04, -0.12, GestureDirection::down}};
    for (int fingers : {3, 4, 5}) {
        for (const auto& c : cases) {
            GestureRecognizer recognizer;
            const auto found = feed(recognizer, touchFrames(swipe(fingers, c.dx, c.dy)));
            ASSERT_EQ(found.size(), 1u) << fingers << " fingers, " << c.dx << ", " << c.dy;
            EXPECT_EQ(found[0].gesture, spec(fingers, GestureKind::swipe, c.direction));
        }
    }
}

TEST(GestureRecognition, ATapIsAShortStillTouchOfASettledHand) {
    const struct {
        double travel;
        double liftAfter;
        bool tap;
    } cases[] = {{0.02, 0.2, true}, {0.03, 0.2, false}, {0.02, 0.3, false}, {0.0, 0.03, false}};
    for (const auto& c : cases) {
        TouchScript script;
        script.hand(3, {{0, 0.5, 0.5}, {c.liftAfter, 0.5 + c.travel, 0.5}});
        GestureRecognizer recognizer;
        const auto frames = touchFrames(script);
        const auto found = feed(recognizer, frames);
        if (c.tap) {
            ASSERT_EQ(found.size(), 1u);
            EXPECT_EQ(found[0], (Recognised{frames.size() - 1, spec(3, GestureKind::tap)})) << "on the lift frame";
        } else {
            EXPECT_TRUE(found.empty()) << "travel " << c.travel << ", lifted after " << c.liftAfter;
        }
    }
}

TEST(GestureRecognition, FewerThanThreeFingersSettleAsAScrollAndLatch) {
    TouchScript script;
    script.hand(2, {{0, 0.5, 0.5}, {0.5, 0.5, 0.5}});
    script.finger(9, {{0.25, 0.2, 0.2}, {0.5, 0.9, 0.2}});  // a third finger, sweeping, after the latch
    GestureRecognizer recognizer;
    EXPECT_TRUE(feed(recognizer, touchFrames(script)).empty());
    EXPECT_EQ(recognizer.lastDecline(), DeclineReason::settledAsScroll(2));
}

TEST(GestureRecognition, AFingerForOneFrameIsIgnoredButTwoFramesEndTheSequence) {
    const auto withExtraFinger = [](const std::vector<double>& times, double travel, double duration) {
        TouchScript script;
        script.hand(3, {{0, 0.5, 0.5}, {0.05, 0.5, 0.5}, {0.05 + duration, 0.5 + travel, 0.5}});
        for (double t : times) script.finger(7, {{t, 0.1, 0.9}});
        return touchFrames(script);
    };

    GestureRecognizer wobble;
    auto found = feed(wobble, withExtraFinger({0.07}, 0.1, 0.1));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].gesture, spec(3, GestureKind::swipe, right));

    GestureRecognizer slow;
    EXPECT_TRUE(feed(slow, withExtraFinger({0.07, 0.08}, 0.1, 1.0)).empty());
    EXPECT_EQ(slow.lastDecline(), DeclineReason::countChanged(3, 4));

    // Movement made while the count settled qualifies once tracking has started: the count
    // change then ends the sequence with the swipe made so far.
    TouchScript fast;
    fast.hand(3, {{0, 0.5, 0.5}, {0.05, 0.6, 0.5}, {0.2, 0.6, 0.5}});
    fast.finger(7, {{0.06, 0.1, 0.9}, {0.07, 0.1, 0.9}});
    GestureRecognizer changed;
    found = feed(changed, touchFrames(fast));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].gesture, spec(3, GestureKind::swipe, right));
    EXPECT_EQ(found[0].frame, 7u) << "the second frame with four fingers";
}

TEST(GestureRecognition, FingersLeavingWhileTheCountSettlesEndTheSequence) {
    TouchScript script;
    script.hand(3, {{0, 0.5, 0.5}, {0.05, 0.5, 0.5}, {0.3, 0.8, 0.5}});
    script.finger(4, {{0, 0.4, 0.4}, {0.02, 0.4, 0.4}});  // four fingers for three frames
    GestureRecognizer recognizer;
    EXPECT_TRUE(feed(recognizer, touchFrames(script)).empty());
    EXPECT_FALSE(recognizer.lastDecline()) << "a hand that is lifting is not a declined gesture";
}

TEST(GestureRecognition, EachReasonForRecognisingNothingIsRecorded) {
    const struct {
        const char* what;
        TouchScript script;
        DeclineReason reason;
    } cases[] = {
        {"short", swipe(3, 0.05, 0), DeclineReason::tooShort(0)},
        {"slow", swipe(3, 0.1, 0, 1.0), DeclineReason::tooSlow(0)},
        {"diagonal",
         TouchScript()
             .finger(1, {{0, 0.25, 0.25}, {0.05, 0.25, 0.25}, {0.15, 0.375, 0.375}})
             .finger(2, {{0, 0.5, 0.5}, {0.05, 0.5, 0.5}, {0.15, 0.625, 0.625}})
             .finger(3, {{0, 0.75, 0.75}, {0.05, 0.75, 0.75}, {0.15, 0.875, 0.875}}),
         DeclineReason::tooDiagonal(45)},
    };
    for (const auto& c : cases) {
        GestureRecognizer recognizer;
        EXPECT_TRUE(feed(recognizer, touchFrames(c.script)).empty()) << c.what;
        ASSERT_TRUE(recognizer.lastDecline()) << c.what;
        EXPECT_EQ(recognizer.lastDecline()->value.index(), c.reason.value.index()) << c.what;
    }

    GestureRecognizer diagonal;
    feed(diagonal, touchFrames(cases[2].script));
    EXPECT_EQ(diagonal.lastDecline(), DeclineReason::tooDiagonal(45));
    EXPECT_EQ(diagonal.lastDecline()->summary(),
              "too diagonal to call — 45° off the nearest axis, and 30° is the limit");

    GestureRecognizer shortOne;
    feed(shortOne, touchFrames(swipe(3, 0.05, 0)));
    const auto& reason = std::get<DeclineReason::TooShort>(shortOne.lastDecline()->value);
    EXPECT_NEAR(reason.distance, 0.05, 1e-6);
}

TEST(GestureRecognition, APinchIsAChangeOfSpreadOfAtLeastTheMinimum) {
    const struct {
        double change;
        std::optional<GestureDirection> direction;
    } cases[] = {{0.06, expand}, {-0.06, contract}, {0.05, std::nullopt}, {-0.05, std::nullopt}};
    for (const auto& c : cases) {
        GestureRecognizer recognizer;
        const auto found = feed(recognizer, settleThenMove(ring(4, 0.12, 0), ring(4, 0.12 + c.change, 0)));
        if (c.direction) {
            ASSERT_EQ(found.size(), 1u) << c.change;
            EXPECT_EQ(found[0].gesture, spec(4, GestureKind::pinch, c.direction));
        } else {
            EXPECT_TRUE(found.empty()) << c.change;
        }
    }
}

TEST(GestureRecognition, ARotationNeedsEveryFingerTurningTheSameWay) {
    GestureRecognizer turning;
    auto found = feed(turning, settleThenMove(ring(3, 0.1, 0), ring(3, 0.1, 0.5)));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].gesture, spec(3, GestureKind::rotate, expand));

    GestureRecognizer back;
    found = feed(back, settleThenMove(ring(3, 0.1, 0), ring(3, 0.1, -0.5)));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].gesture, spec(3, GestureKind::rotate, contract));

    // Two opposite pairs, one turning by +0.9 and one by -0.1: the mean passes, the signs do not.
    const auto pairs = [](double first, double second) {
        auto a = ring(2, 0.1, first, 0);
        auto b = ring(2, 0.1, second, pi / 2);
        return std::vector<Finger>{a[0], a[1], {3, b[0].x, b[0].y}, {4, b[1].x, b[1].y}};
    };
    GestureRecognizer mixed;
    EXPECT_TRUE(feed(mixed, settleThenMove(pairs(0, 0), pairs(0.9, -0.1))).empty());

    // A finger this close to the centroid takes no part, whichever way it turns.
    const auto withCentre = [](double turn, double centreTurn) {
        auto fingers = ring(2, 0.1, turn, 0);
        fingers.push_back({3, 0.5 + 0.02 * std::cos(centreTurn), 0.5 + 0.02 * std::sin(centreTurn)});
        return fingers;
    };
    GestureRecognizer nearCentre;
    found = feed(nearCentre, settleThenMove(withCentre(0, 0), withCentre(0.5, -1.0)));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].gesture, spec(3, GestureKind::rotate, expand));
}

TEST(GestureRecognition, AFingerAtRestCountsTheSameWhicheverWayTheOthersTurn) {
    // The centroid stays at (0.5, 0.5) and finger 1 does not move at all: its angle changes by
    // exactly zero, while fingers 2 and 3 turn a quarter about their midpoint.
    const std::vector<Finger> start{{1, 0.5, 0.75}, {2, 0.25, 0.375}, {3, 0.75, 0.375}};
    const std::vector<Finger> turnedLeft{{1, 0.5, 0.75}, {2, 0.5, 0.125}, {3, 0.5, 0.625}};
    const std::vector<Finger> turnedRight{{1, 0.5, 0.75}, {2, 0.5, 0.625}, {3, 0.5, 0.125}};
    const auto jump = [&](const std::vector<Finger>& to) {
        std::vector<TouchFrame> frames;
        for (int i = 0; i <= 5; ++i) frames.push_back(frameAt(0.01 * i, start));
        frames.push_back(frameAt(0.06, to));
        return frames;
    };

    GestureRecognizer left;
    auto found = feed(left, jump(turnedLeft));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].gesture, spec(3, GestureKind::rotate, expand));

    GestureRecognizer rightTurn;
    found = feed(rightTurn, jump(turnedRight));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].gesture, spec(3, GestureKind::rotate, contract));
}

TEST(GestureRecognition, AStaleOrEarlierFrameStartsTheSequenceOver) {
    // Tracking from (0.5, 0.5); after a 1.5 s pause the hand is back 0.2 to the right, which
    // would be a swipe if the sequence had gone on.
    TouchScript script;
    script.hand(3, {{0, 0.5, 0.5}, {0.1, 0.5, 0.5}}).withoutLiftFrame();
    TouchScript after;
    after.hand(3, {{1.6, 0.7, 0.5}, {2.0, 0.7, 0.5}});
    auto frames = touchFrames(script);
    for (auto& frame : touchFrames(after)) frames.push_back(frame);
    GestureRecognizer recognizer;
    EXPECT_TRUE(feed(recognizer, frames).empty());

    // A lift stamped earlier than the previous frame ends a tap-length touch without a tap.
    TouchScript tap;
    tap.hand(3, {{10, 0.5, 0.5}, {10.1, 0.5, 0.5}}).withoutLiftFrame();
    frames = touchFrames(tap);
    frames.push_back(frameAt(9.0, {}));
    EXPECT_TRUE(feed(recognizer, frames).empty());
}

TEST(GestureRecognition, ResetKeepsTheLastDeclineUntilANewSequenceBegins) {
    GestureRecognizer recognizer;
    feed(recognizer, touchFrames(swipe(3, 0.05, 0)));
    ASSERT_TRUE(recognizer.lastDecline());
    recognizer.reset();
    EXPECT_TRUE(recognizer.lastDecline());
    recognizer.process(frameAt(0.0, {{1, 0.5, 0.5}}));  // earlier than before: fine after a reset
    EXPECT_FALSE(recognizer.lastDecline());
}

TEST(GestureRecognition, AConfigurationChangeAppliesFromTheNextFrame) {
    GestureRecognizer recognizer;
    GestureConfig twoFingers;
    twoFingers.minimumFingers = 2;
    recognizer.setConfig(twoFingers);
    EXPECT_EQ(recognizer.config(), twoFingers);
    const auto found = feed(recognizer, touchFrames(swipe(2, 0, 0.12)));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].gesture, spec(2, GestureKind::swipe, GestureDirection::up));
}

TEST(GestureRecognition, GarbageFramesNeverProduceAGesture) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    GestureRecognizer recognizer;
    std::vector<TouchFrame> frames;
    for (int i = 0; i < 30; ++i) frames.push_back(frameAt(0.01 * i, {{1, nan, 0.5}, {2, inf, -inf}, {3, 0.5, 1e300}}));
    frames.push_back(frameAt(0.3, {}));
    for (int i = 0; i < 5; ++i) frames.push_back(frameAt(nan, {{1, 0.5, 0.5}, {2, 0.5, 0.5}, {3, 0.5, 0.5}}));
    EXPECT_TRUE(feed(recognizer, frames).empty());
}

TEST(GestureDirections, EachAxisHasAWindowOfTheToleranceEitherSide) {
    const double tolerance = pi / 6;
    const auto at = [](double degrees) {
        return std::pair{std::cos(degrees * pi / 180), std::sin(degrees * pi / 180)};
    };
    const struct {
        double degrees;
        std::optional<GestureDirection> direction;
    } cases[] = {{0, right},
                 {29.9, right},
                 {-29.9, right},
                 {45, std::nullopt},
                 {60.1, GestureDirection::up},
                 {90, GestureDirection::up},
                 {119.9, GestureDirection::up},
                 {135, std::nullopt},
                 {150.1, GestureDirection::left},
                 {180, GestureDirection::left},
                 {-150.1, GestureDirection::left},
                 {-90, GestureDirection::down},
                 {-60.1, GestureDirection::down},
                 {-45, std::nullopt}};
    for (const auto& c : cases) {
        const auto [dx, dy] = at(c.degrees);
        EXPECT_EQ(GestureRecognizer::direction(dx, dy, tolerance), c.direction) << c.degrees << "°";
    }
}

TEST(GestureDirections, AnglesAreBroughtIntoTheHalfTurnEitherSide) {
    EXPECT_NEAR(GestureRecognizer::normalizeAngle(1.5 * pi), -0.5 * pi, 1e-12);
    EXPECT_NEAR(GestureRecognizer::normalizeAngle(-1.5 * pi), 0.5 * pi, 1e-12);
    EXPECT_NEAR(GestureRecognizer::normalizeAngle(0.25), 0.25, 0);
    EXPECT_NEAR(std::abs(GestureRecognizer::normalizeAngle(7 * pi)), pi, 1e-9);
    const double big = GestureRecognizer::normalizeAngle(1e12);
    EXPECT_LE(std::abs(big), pi);
    EXPECT_TRUE(std::isinf(GestureRecognizer::normalizeAngle(std::numeric_limits<double>::infinity())));
    EXPECT_TRUE(std::isnan(GestureRecognizer::normalizeAngle(std::numeric_limits<double>::quiet_NaN())));
}

TEST(DeclineReasons, SummariesAreOneLineOfPlainEnglish) {
    const std::pair<DeclineReason, const char*> cases[] = {
        {DeclineReason::settledAsScroll(2),
         "already reading a 2-finger scroll when the hand changed — lift off the pad and start the swipe again"},
        {DeclineReason::tooDiagonal(44.97), "too diagonal to call — 44° off the nearest axis, and 30° is the limit"},
        {DeclineReason::tooShort(0.0123), "too short — 0.012 of the pad"},
        {DeclineReason::tooSlow(0.256), "too slow — 0.26 of the pad per second"},
        {DeclineReason::countChanged(3, 4), "the hand went from 3 fingers to 4 mid-swipe"},
    };
    for (const auto& [reason, text] : cases) EXPECT_EQ(reason.summary(), text);
    EXPECT_NE(DeclineReason::tooShort(0.1), DeclineReason::tooSlow(0.1));
    EXPECT_NE(DeclineReason::countChanged(3, 4), DeclineReason::countChanged(4, 3));
}
