// The touch inspector: its status line and canvas picture from frames, and the live view over
// the sim trackpad through the coordinator's throttled feed.
#include <QImage>
#include <QLabel>
#include <QToolButton>
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Pellory/app/InputEngines.h"
#include "Pellory/bindings/BindingsPane.h"
#include "Pellory/bindings/TouchInspector.h"
#include "Pellory/bindings/TrackpadCanvas.h"
#include "Pellory/bindings/tests/TrackpadFixture.h"
#include "Pellory/testing/ViewInspection.h"
#include "gestures/TouchFrame.h"
#include "gestures/tests/GestureTestSupport.h"

using namespace pellory;

namespace {

// The longest reason the platform gives for a trackpad it cannot read.
const std::string touchpadPermissionReason =
    "Pellory cannot read the touchpad: only root may; add the udev rule SUBSYSTEM==\"input\", KERNEL==\"event*\", "
    "ENV{ID_INPUT_TOUCHPAD}==\"1\", TAG+=\"uaccess\" as /etc/udev/rules.d/70-pellory-touchpad.rules, then run "
    "“sudo udevadm control --reload-rules && sudo udevadm trigger”.";

Touch touching(std::int32_t id, double x, double y, double pressure = 0.5) { return {id, x, y, pressure, true}; }
Touch resting(std::int32_t id, double x, double y) { return {id, x, y, 0.5, false}; }

TEST(TouchInspectorStatus, NamesTheMissingEngineElseCountsTheTouchingFingers) {
    const TouchFrame none{{resting(1, 0.5, 0.5)}, 1};
    const TouchFrame one{{touching(1, 0.5, 0.5), resting(2, 0.2, 0.2)}, 1};
    const TouchFrame three{{touching(1, 0.1, 0.5), touching(2, 0.5, 0.5), touching(3, 0.9, 0.5)}, 1};
    const struct {
        bool running;
        const TouchFrame* frame;
        QString status;
    } cases[] = {
        {false, &three, "Trackpad not available."},
        {false, nullptr, "Trackpad not available."},
        {true, nullptr, "Touch the trackpad to see your fingers here."},
        {true, &none, "Touch the trackpad to see your fingers here."},
        {true, &one, "1 finger down"},
        {true, &three, "3 fingers down"},
    };
    for (const auto& c : cases) EXPECT_EQ(TouchInspector::statusText(c.running, c.frame), c.status) << c.running;
}

TEST(TrackpadCanvasPicture, ADotPerTouchingFingerSizedByPressureAndACrossOnlyForMore) {
    using Dot = TrackpadCanvas::Dot;
    const QSizeF size(200, 130);
    const TouchFrame light{{touching(1, 0.25, 0.75, 0)}, 0};
    const TouchFrame hard{{touching(1, 0.25, 0.75, 1)}, 0};
    const TouchFrame harder{{touching(1, 0.25, 0.75, 3.5)}, 0};
    const TouchFrame two{{touching(1, 0, 0, 0.5), resting(2, 0.5, 0.5), touching(3, 1, 1, 0.5)}, 0};
    const struct {
        const char* what;
        const TouchFrame* frame;
        std::vector<Dot> dots;
        std::optional<QPointF> cross;
    } cases[] = {
        {"no frame", nullptr, {}, std::nullopt},
        {"pressure 0: 14 across", &light, {{{50, 32.5}, 7}}, std::nullopt},
        {"pressure 1: 38 across", &hard, {{{50, 32.5}, 19}}, std::nullopt},
        {"no larger beyond", &harder, {{{50, 32.5}, 19}}, std::nullopt},
        // The pad's bottom edge is the canvas's bottom; the resting finger is left out.
        {"two fingers", &two, {{{0, 130}, 13}, {{200, 0}, 13}}, QPointF(100, 65)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto picture = TrackpadCanvas::picture(c.frame, size);
        EXPECT_EQ(picture.dots, c.dots);
        EXPECT_EQ(picture.cross, c.cross);
    }
}

TEST(TrackpadCanvasPicture, WhatItComputesIsWhatItPaints) {
    TrackpadCanvas canvas(nullptr);
    canvas.resize(200, TrackpadCanvas::height);
    const QPoint dot(50, 32), elsewhere(150, 100);
    const QImage empty = canvas.grab().toImage();
    EXPECT_EQ(empty.pixelColor(dot), empty.pixelColor(elsewhere));

    canvas.setFrame(std::make_shared<const TouchFrame>(TouchFrame{{touching(1, 0.25, 0.75, 1)}, 0}));
    const QImage drawn = canvas.grab().toImage();
    EXPECT_NE(drawn.pixelColor(dot), drawn.pixelColor(elsewhere));
    EXPECT_EQ(drawn.pixelColor(elsewhere), empty.pixelColor(elsewhere));
    // Inside the 19-point radius, outside a 7-point one.
    EXPECT_NE(drawn.pixelColor(dot + QPoint(15, 0)), empty.pixelColor(dot + QPoint(15, 0)));
}

class TouchInspectorTest : public trackpadtests::TrackpadTest {
protected:
    TouchInspectorTest() {
        inspector = std::make_unique<TouchInspector>(environment, nullptr);
        inspector->resize(480, 200);
    }
    ~TouchInspectorTest() override { inspector.reset(); }

    QString text(const char* name) { return find<QLabel>(inspector.get(), name)->text(); }
    bool shows(const char* name) { return find<QWidget>(inspector.get(), name)->isVisibleTo(inspector.get()); }
    TrackpadCanvas* canvas() { return find<TrackpadCanvas>(inspector.get(), "canvas"); }

    // Two fingers resting and moving right, frames every 0.01 s from `start`.
    static platform::TouchScript twoFingers(double start) {
        platform::TouchScript script(0.01);
        script.hand(2, {{start, 0.4, 0.5}, {start + 0.1, 0.6, 0.5}});
        return script;
    }

    std::unique_ptr<TouchInspector> inspector;
};

TEST_F(TouchInspectorTest, DrawsTheSimTrackpadsFramesAtMostSixtyTimesASecondWhileShown) {
    play(twoFingers(0));
    EXPECT_EQ(canvas()->frame(), nullptr) << "no frames while not shown";

    inspector->show();
    EXPECT_TRUE(engines().isInspecting());
    EXPECT_EQ(text("status"), "Touch the trackpad to see your fingers here.");
    EXPECT_FALSE(shows("last-gesture"));
    EXPECT_FALSE(shows("gesture-error"));

    std::vector<double> drawn;
    platform::ScopedConnection connection = engines().frameChanged.connect([&] {
        if (const auto& frame = canvas()->frame(); frame && (drawn.empty() || drawn.back() != frame->timestamp))
            drawn.push_back(frame->timestamp);
    });
    const auto script = twoFingers(1);
    play(script);
    // Frames 0.01 s apart: every other one is drawn.
    const auto frames = script.frames();
    std::vector<double> expected;
    for (std::size_t i = 0; i + 1 < frames.size(); i += 2) expected.push_back(frames[i].timestamp);
    EXPECT_EQ(drawn, expected);
    EXPECT_EQ(canvas()->frame(), engines().latestFrame());
    EXPECT_EQ(text("status"), "2 fingers down");

    // The lift came 0.01 s after the last frame drawn: it is drawn once its interval is over.
    main.advance(platform::seconds(1.0 / 60));
    ASSERT_NE(canvas()->frame(), nullptr);
    EXPECT_EQ(canvas()->frame()->timestamp, frames.back().timestamp);
    EXPECT_EQ(text("status"), "Touch the trackpad to see your fingers here.");

    play(gesturetest::swipe(3, 0.1, 0));
    EXPECT_TRUE(shows("last-gesture"));
    EXPECT_EQ(text("last-gesture"), "3-finger swipe right");

    // Leaving stops the feed and clears the frame: coming back starts from the empty pad.
    inspector->hide();
    EXPECT_FALSE(engines().isInspecting());
    EXPECT_EQ(canvas()->frame(), nullptr);
    play(twoFingers(5));
    inspector->show();
    EXPECT_EQ(canvas()->frame(), nullptr);
    EXPECT_TRUE(engines().isInspecting());
}

TEST_F(TouchInspectorTest, FramesRedrawTheInspectorAloneNotTheWholeBindingsTab) {
    BindingsPane pane(environment);
    pane.resize(660, 900);
    find<QToolButton>(&pane, "bindings-device-trackpad")->click();
    pane.show();
    main.runUntilIdle();  // the sections after the first come one a turn
    pellory::testing::settle(&pane);
    auto* shown = find<TrackpadCanvas>(&pane, "canvas");
    ASSERT_NE(shown, nullptr);
    // Each `changed` runs the whole tab's refresh; frames must not.
    int tabRefreshes = 0;
    int frames = 0;
    platform::ScopedConnection counting = engines().changed.connect([&] { ++tabRefreshes; });
    platform::ScopedConnection drawing = engines().frameChanged.connect([&] { ++frames; });
    play(twoFingers(1));
    EXPECT_GT(frames, 1);
    EXPECT_EQ(tabRefreshes, 0);
    ASSERT_NE(shown->frame(), nullptr);
    EXPECT_EQ(shown->frame(), engines().latestFrame());
}

TEST_F(TouchInspectorTest, KeepsDrawingAfterTheEnginesAreRetried) {
    inspector->show();
    play(twoFingers(0));
    ASSERT_NE(canvas()->frame(), nullptr);
    const double before = canvas()->frame()->timestamp;

    engines().retryEngines();
    play(twoFingers(0));  // the restarted device counts from 0 again
    ASSERT_NE(canvas()->frame(), nullptr);
    EXPECT_GT(canvas()->frame()->timestamp, before);
    EXPECT_EQ(canvas()->frame()->activeCount(), 2u);
}

TEST_F(TouchInspectorTest, WithoutARunningEngineItSaysSoAndGivesTheReason) {
    inspector->show();
    sim.multitouch().setDeviceList(std::vector<std::optional<std::int32_t>>{});
    engines().retryEngines();
    ASSERT_FALSE(engines().isGestureEngineRunning());
    EXPECT_EQ(text("status"), "Trackpad not available.");
    ASSERT_TRUE(shows("gesture-error"));
    EXPECT_EQ(text("gesture-error-text"), "No trackpad was found.");

    sim.multitouch().setDeviceList(std::vector<std::optional<std::int32_t>>{1});
    engines().retryEngines();
    EXPECT_EQ(text("status"), "Touch the trackpad to see your fingers here.");
    EXPECT_FALSE(shows("gesture-error"));
}

// The reason a trackpad that is there cannot be read is not "no trackpad": the footer gives it
// whole, with the command that mends it, and a trackpad plugged in later is drawn without a retry.
TEST_F(TouchInspectorTest, NamesAPermissionApartFromNoTrackpadAndFollowsATrackpadPluggedInLater) {
    using DeviceList = std::vector<std::optional<std::int32_t>>;
    inspector->show();
    const std::string denied = touchpadPermissionReason;
    sim.multitouch().setAccessProblem(denied);
    sim.multitouch().changeDevices(DeviceList{});
    settle();
    EXPECT_EQ(text("status"), "Trackpad not available.");
    ASSERT_TRUE(shows("gesture-error"));
    EXPECT_EQ(text("gesture-error-text").toStdString(), denied);

    sim.multitouch().setAccessProblem(std::nullopt);
    sim.multitouch().changeDevices(DeviceList{});
    settle();
    EXPECT_EQ(text("gesture-error-text"), "No trackpad was found.");

    sim.multitouch().changeDevices(DeviceList{1});
    settle();
    EXPECT_FALSE(shows("gesture-error"));
    play(twoFingers(0));
    EXPECT_EQ(text("status"), "2 fingers down");
}

TEST_F(TouchInspectorTest, DestroyedWhileShownItStopsTheFeed) {
    inspector->show();
    ASSERT_TRUE(engines().isInspecting());
    inspector.reset();
    EXPECT_FALSE(engines().isInspecting());
}

TEST_F(TouchInspectorTest, IsLegibleInEachLookAndSize) {
    platform::TouchScript hand(0.01);
    hand.hand(3, {{0, 0.3, 0.4}, {0.05, 0.5, 0.6}}).withoutLiftFrame();
    for (const auto& look : pellory::testing::looks) {
        SCOPED_TRACE(look.name);
        pellory::testing::ScopedLook scoped(look, shell.appearance);
        inspector = std::make_unique<TouchInspector>(environment, nullptr);
        inspector->resize(480, 200);
        inspector->show();
        play(gesturetest::swipe(3, 0.1, 0));
        play(hand);
        pellory::testing::settle(inspector.get());
        EXPECT_EQ(pellory::testing::clippedTexts(inspector.get()), std::vector<std::string>{});
        EXPECT_EQ(pellory::testing::illegibleInk(inspector.get()), std::vector<std::string>{});
        pellory::testing::saveScreenshot(inspector.get(), std::string("touch-inspector-") + look.name);
    }
    // And with the reason the engine did not start, the longest being a permission's.
    sim.multitouch().setDeviceList(std::vector<std::optional<std::int32_t>>{});
    engines().retryEngines();
    pellory::testing::settle(inspector.get());
    EXPECT_EQ(pellory::testing::clippedTexts(inspector.get()), std::vector<std::string>{});
    pellory::testing::saveScreenshot(inspector.get(), "touch-inspector-no-trackpad");
    sim.multitouch().setAccessProblem(touchpadPermissionReason);
    engines().retryEngines();
    // It wraps onto more lines: the pane's form gives the inspector the height it asks for.
    pellory::testing::settle(inspector.get());
    inspector->resize(480, std::max(200, inspector->heightForWidth(480)));
    pellory::testing::settle(inspector.get());
    EXPECT_EQ(pellory::testing::clippedTexts(inspector.get()), std::vector<std::string>{});
    pellory::testing::saveScreenshot(inspector.get(), "touch-inspector-unreadable-trackpad");
}

}  // namespace
