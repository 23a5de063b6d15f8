#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QSystemTrayIcon>
#include <optional>
#include <vector>

#include "Pellory/ui/icons/MenuBarIcon.h"
#include "Pellory/ui/panels/ScreenGeometry.h"

using namespace pellory;

namespace {

class MenuBarIconTest : public ::testing::Test {
protected:
    double primaryHeight() const { return QGuiApplication::primaryScreen()->geometry().height(); }

    MenuBarIcon icon;
};

TEST_F(MenuBarIconTest, ScreenSpaceIsYUpFromThePrimaryBottomLeft) {
    const double height = primaryHeight();
    EXPECT_EQ(ScreenGeometry::fromQt(QRectF(10, 20, 30, 40)), (Rect{{10, height - 60}, {30, 40}}));
    const Rect frame{{100, 50}, {200, 80}};
    EXPECT_EQ(ScreenGeometry::toQt(frame), QRectF(100, height - 130, 200, 80));
    EXPECT_EQ(ScreenGeometry::fromQt(ScreenGeometry::toQt(frame)), frame);
}

TEST_F(MenuBarIconTest, FrameIsTheItemsGeometryInScreenSpace) {
    EXPECT_EQ(icon.frame(), std::nullopt);
    EXPECT_EQ(icon.screen(), QGuiApplication::primaryScreen());

    icon.setItemGeometryForTesting([] { return QRect(500, 0, 24, 22); });
    EXPECT_EQ(icon.frame(), (Rect{{500, primaryHeight() - 22}, {24, 22}}));
    EXPECT_EQ(icon.screen(), QGuiApplication::primaryScreen());

    // A hidden item reports no width and counts as not found.
    icon.setItemGeometryForTesting([] { return QRect(500, 0, 0, 22); });
    EXPECT_EQ(icon.frame(), std::nullopt);
}

TEST_F(MenuBarIconTest, TrayItemWithoutAPanelOrGoneIsNotFound) {
    auto* item = new QSystemTrayIcon;
    icon.setStatusItem(item);
    EXPECT_EQ(icon.frame(), std::nullopt);
    delete item;
    EXPECT_EQ(icon.frame(), std::nullopt);
    EXPECT_EQ(icon.screen(), QGuiApplication::primaryScreen());
}

TEST_F(MenuBarIconTest, ScreenIsTheFirstThatOverlapsTheItem) {
    const std::vector<Rect> screens{{{0, 0}, {1440, 900}}, {{1440, 0}, {1920, 1080}}};
    struct Case {
        const char* name;
        Rect item;
        std::optional<std::size_t> screen;
    };
    const Case cases[] = {
        {"on the main display", {{1300, 876}, {24, 24}}, 0},
        {"on the second display", {{2000, 1056}, {24, 24}}, 1},
        {"touching the first only at its edge", {{1440, 876}, {24, 24}}, 1},
        {"straddling both", {{1430, 876}, {24, 24}}, 0},
        {"off every display", {{4000, 2000}, {24, 24}}, std::nullopt},
    };
    for (const Case& each : cases) EXPECT_EQ(MenuBarIcon::screenIndexFor(each.item, screens), each.screen) << each.name;
}

}  // namespace
