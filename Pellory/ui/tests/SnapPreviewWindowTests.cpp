#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QWidget>
#include <chrono>

#include "CoreKit/logs/DiagnosticLog.h"
#include "Pellory/testing/ViewInspection.h"
#include "Pellory/ui/panels/ScreenGeometry.h"
#include "Pellory/ui/panels/SnapPreviewWindow.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/testing/TemporaryHome.h"

using namespace pellory;
using namespace std::chrono_literals;

namespace {

const Rect leftHalf{{0, 0}, {400, 575}};
const Rect topRightQuarter{{400, 288}, {400, 287}};

QRect qt(const Rect& frame) { return ScreenGeometry::toQt(frame).toAlignedRect(); }

class SnapPreviewTest : public ::testing::Test {
protected:
    void at(std::chrono::milliseconds time) {
        main.advance(time - now);
        now = time;
    }
    const QWidget& window() const { return *preview.windowForTesting(); }

    platform::ManualMainLoop main;
    SnapPreviewWindow preview;
    std::chrono::milliseconds now{0};
};

TEST_F(SnapPreviewTest, HideBeforeAnyShowMakesNoWindow) {
    preview.hide();
    at(1s);
    EXPECT_EQ(preview.windowForTesting(), nullptr);
}

TEST_F(SnapPreviewTest, FirstZoneFadesInAtItsFrame) {
    preview.show(leftHalf);
    ASSERT_NE(preview.windowForTesting(), nullptr);
    EXPECT_TRUE(window().isVisible());
    EXPECT_EQ(window().geometry(), qt(leftHalf));
    EXPECT_EQ(window().windowOpacity(), 0.0);
    at(120ms);
    EXPECT_EQ(window().windowOpacity(), 1.0);
}

TEST_F(SnapPreviewTest, NextZoneSlidesThere) {
    preview.show(leftHalf);
    at(500ms);
    preview.show(topRightQuarter);
    at(589ms);
    EXPECT_EQ(window().geometry(), qt(leftHalf));
    at(590ms);
    EXPECT_EQ(window().geometry(), qt(topRightQuarter));
    EXPECT_EQ(window().windowOpacity(), 1.0);
}

TEST_F(SnapPreviewTest, LeavingEveryZoneFadesOutAndTheNextDragFadesInWithoutSliding) {
    preview.show(leftHalf);
    at(500ms);
    preview.hide();
    at(599ms);
    EXPECT_TRUE(window().isVisible());
    at(600ms);
    EXPECT_FALSE(window().isVisible());

    const QWidget* first = preview.windowForTesting();
    preview.show(topRightQuarter);
    EXPECT_EQ(preview.windowForTesting(), first);
    EXPECT_EQ(window().geometry(), qt(topRightQuarter));
    EXPECT_EQ(window().windowOpacity(), 0.0);
}

// A zone armed again while the preview fades must not be taken off screen by that fade's end.
TEST_F(SnapPreviewTest, ZoneArmedDuringTheFadeOutStays) {
    preview.show(leftHalf);
    at(500ms);
    preview.hide();
    at(550ms);
    preview.show(topRightQuarter);
    at(600ms);
    EXPECT_TRUE(window().isVisible());
    at(670ms);
    EXPECT_EQ(window().windowOpacity(), 1.0);
    EXPECT_EQ(window().geometry(), qt(topRightQuarter));
    at(5s);
    EXPECT_TRUE(window().isVisible());
}

TEST_F(SnapPreviewTest, OnlyTheLatestSlideLands) {
    preview.show(leftHalf);
    at(200ms);
    preview.show(topRightQuarter);
    at(210ms);
    preview.hide();
    at(250ms);
    preview.show(leftHalf);
    at(300ms);
    EXPECT_EQ(window().geometry(), qt(leftHalf));
    at(400ms);
    EXPECT_EQ(window().geometry(), qt(leftHalf));
    EXPECT_TRUE(window().isVisible());
}

TEST_F(SnapPreviewTest, NeverTakesFocusOrClicks) {
    preview.show(leftHalf);
    const Qt::WindowFlags flags = window().windowFlags();
    for (Qt::WindowType flag : {Qt::Tool, Qt::FramelessWindowHint, Qt::WindowStaysOnTopHint,
                                Qt::WindowDoesNotAcceptFocus, Qt::WindowTransparentForInput})
        EXPECT_TRUE(flags.testFlag(flag)) << flag;
    EXPECT_TRUE(window().testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_NE(QApplication::activeWindow(), &window());
    EXPECT_NE(QGuiApplication::focusWindow(), window().windowHandle());
}

// The preview has no text; its border takes the highlight colour of the look it is shown in.
TEST_F(SnapPreviewTest, TheBorderFollowsTheLookItIsShownIn) {
    platform::testing::TemporaryHome home;
    DiagnosticLog log(home.path() / "support");
    AppearanceController appearance(log);
    preview.show(leftHalf);
    at(1000ms);
    for (const auto& look : pellory::testing::looks) {
        pellory::testing::ScopedLook scoped(look, appearance);
        SCOPED_TRACE(look.name);
        EXPECT_EQ(pellory::testing::clippedTexts(&window()), std::vector<std::string>{});
        const QImage picture = const_cast<QWidget&>(window()).grab().toImage();
        QColor border = picture.pixelColor(picture.width() / 2, 1);
        QColor highlight = QApplication::palette().color(QPalette::Highlight);
        EXPECT_LT(std::abs(border.hue() - highlight.hue()), 12) << border.name().toStdString();
        pellory::testing::saveScreenshot(&window(), std::string("snap-preview-") + look.name);
    }
}

}  // namespace
