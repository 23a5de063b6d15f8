#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QTest>
#include <optional>
#include <vector>

#include "Pellory/controls/StrokePad.h"

using namespace pellory;

namespace {

using D = GestureDirection;

struct Finish {
    std::vector<GestureDirection> strokes;
    bool moved = false;
    friend bool operator==(const Finish&, const Finish&) = default;
};

class StrokePadTest : public ::testing::Test {
protected:
    StrokePadTest() {
        pad.resize(480, 120);
        pad.onFinish = [this](const std::vector<GestureDirection>& strokes, bool moved) {
            finishes.push_back({strokes, moved});
        };
    }

    // A right-button drag through `path`, in widget coordinates (y down), in steps of at most
    // five pixels as a real pointer would report it.
    void draw(const std::vector<QPoint>& path) {
        QTest::mousePress(&pad, Qt::RightButton, {}, path.front());
        for (std::size_t i = 1; i < path.size(); ++i) {
            const QPoint from = path[i - 1];
            const QPoint to = path[i];
            const int steps = std::max(1, std::max(std::abs(to.x() - from.x()), std::abs(to.y() - from.y())) / 5);
            for (int step = 1; step <= steps; ++step) QTest::mouseMove(&pad, from + (to - from) * step / steps);
        }
        QTest::mouseRelease(&pad, Qt::RightButton, {}, path.back());
    }

    StrokePad pad;
    std::vector<Finish> finishes;
};

TEST_F(StrokePadTest, ADrawnRightButtonPathBecomesStrokes) {
    const struct {
        const char* what;
        std::vector<QPoint> path;
        Finish expected;
    } cases[] = {
        {"right", {{100, 60}, {220, 60}}, {{D::right}, true}},
        {"left", {{300, 60}, {180, 60}}, {{D::left}, true}},
        // Up on screen is up, whatever the pad's own y axis says.
        {"up", {{100, 110}, {100, 10}}, {{D::up}, true}},
        {"down then right", {{100, 10}, {100, 100}, {220, 100}}, {{D::down, D::right}, true}},
        {"right, up, left", {{100, 110}, {200, 110}, {200, 10}, {100, 10}}, {{D::right, D::up, D::left}, true}},
        {"four strokes are no shape", {{100, 110}, {200, 110}, {200, 10}, {100, 10}, {100, 100}}, {{}, true}},
        {"too short to travel, long enough to mean", {{100, 60}, {120, 60}}, {{}, true}},
        {"a wobble inside eight points", {{100, 60}, {105, 63}, {101, 56}}, {{}, false}},
        {"eight points exactly", {{100, 60}, {108, 60}}, {{}, true}},
    };
    for (const auto& c : cases) {
        finishes.clear();
        draw(c.path);
        ASSERT_EQ(finishes.size(), 1u) << c.what;
        EXPECT_EQ(finishes[0], c.expected) << c.what;
        EXPECT_FALSE(pad.isDrawing()) << c.what;
        EXPECT_EQ(pad.movedFarEnoughToMean(), c.expected.moved) << c.what;
    }
}

TEST_F(StrokePadTest, PointsAreKeptYUpAndSurviveTheRelease) {
    QTest::mousePress(&pad, Qt::RightButton, {}, QPoint(10, 20));
    EXPECT_TRUE(pad.isDrawing());
    QTest::mouseMove(&pad, QPoint(40, 30));
    QTest::mouseRelease(&pad, Qt::RightButton, {}, QPoint(40, 30));
    EXPECT_FALSE(pad.isDrawing());
    const std::vector<platform::Point> expected{{10, 100}, {40, 90}};
    EXPECT_EQ(pad.points(), expected);
}

TEST_F(StrokePadTest, AClickWithoutMovementRecordsOnePointAndReportsNoAttempt) {
    QTest::mouseClick(&pad, Qt::RightButton, {}, QPoint(50, 50));
    EXPECT_EQ(pad.points().size(), 1u);
    ASSERT_EQ(finishes.size(), 1u);
    EXPECT_EQ(finishes[0], (Finish{{}, false}));
}

TEST_F(StrokePadTest, OnlyARightButtonDragThatBeganHereReports) {
    // A release with no press before it, and a drag with the left button.
    QTest::mouseRelease(&pad, Qt::RightButton, {}, QPoint(50, 50));
    QTest::mousePress(&pad, Qt::LeftButton, {}, QPoint(100, 60));
    QTest::mouseMove(&pad, QPoint(200, 60));
    QTest::mouseRelease(&pad, Qt::LeftButton, {}, QPoint(200, 60));
    EXPECT_TRUE(finishes.empty());
    EXPECT_TRUE(pad.points().empty());
    EXPECT_FALSE(pad.isDrawing());
}

TEST_F(StrokePadTest, ASecondDrawingReplacesTheFirst) {
    draw({{100, 60}, {220, 60}});
    QTest::mousePress(&pad, Qt::RightButton, {}, QPoint(300, 100));
    EXPECT_EQ(pad.points(), (std::vector<platform::Point>{{300, 20}}));
    QTest::mouseMove(&pad, QPoint(300, 50));
    QTest::mouseMove(&pad, QPoint(300, 10));
    QTest::mouseRelease(&pad, Qt::RightButton, {}, QPoint(300, 10));
    ASSERT_EQ(finishes.size(), 2u);
    EXPECT_EQ(finishes[1], (Finish{{D::up}, true}));
    EXPECT_EQ(pad.points().size(), 3u);
}

TEST_F(StrokePadTest, ANewClearTokenWipesTheDrawing) {
    draw({{100, 60}, {220, 60}});
    pad.setClearToken(0);
    EXPECT_FALSE(pad.points().empty());
    pad.setClearToken(1);
    EXPECT_TRUE(pad.points().empty());
    EXPECT_EQ(pad.clearToken(), 1);

    // A clear in the middle of a drag ends it: the release reports nothing.
    QTest::mousePress(&pad, Qt::RightButton, {}, QPoint(100, 60));
    pad.setClearToken(2);
    EXPECT_FALSE(pad.isDrawing());
    finishes.clear();
    QTest::mouseRelease(&pad, Qt::RightButton, {}, QPoint(200, 60));
    EXPECT_TRUE(finishes.empty());
}

TEST_F(StrokePadTest, NoContextMenuEventLeavesThePad) {
    QWidget parent;
    int menus = 0;
    struct MenuCounter : QObject {
        int* count;
        explicit MenuCounter(int* c) : count(c) {}
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::ContextMenu) ++*count;
            return false;
        }
    } counter(&menus);
    parent.installEventFilter(&counter);
    parent.setContextMenuPolicy(Qt::DefaultContextMenu);
    pad.setParent(&parent);
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(50, 50), pad.mapToGlobal(QPoint(50, 50)));
    QApplication::sendEvent(&pad, &event);
    EXPECT_EQ(menus, 0);
    pad.setParent(nullptr);
}

}  // namespace
