#include <gtest/gtest.h>

#include <QImage>
#include <QPainterPath>
#include <cmath>
#include <numbers>

#include "Pellory/ui/icons/AppIconView.h"

using namespace pellory;

namespace {

QPointF point(const QPainterPath& path, int index) {
    const QPainterPath::Element element = path.elementAt(index);
    return {element.x, element.y};
}

void expectNear(QPointF actual, QPointF expected, double tolerance = 1e-3) {
    EXPECT_NEAR(actual.x(), expected.x(), tolerance);
    EXPECT_NEAR(actual.y(), expected.y(), tolerance);
}

TEST(SquircleShape, WalksTheSuperellipseIn240Steps) {
    const QPainterPath shape = SquircleShape::path(QRectF(0, 0, 100, 100), 5);
    ASSERT_GE(shape.elementCount(), 241);
    EXPECT_TRUE(shape.elementAt(0).isMoveTo());
    expectNear(point(shape, 0), {100, 50});
    expectNear(point(shape, 60), {50, 100});
    expectNear(point(shape, 120), {0, 50});
    expectNear(point(shape, 180), {50, 0});
    expectNear(point(shape, 240), {100, 50});
    // At 45° a superellipse of exponent 5 bulges well past a circle's 35.4.
    const double corner = 50 * std::pow(std::sqrt(0.5), 0.4);
    EXPECT_NEAR(corner, 43.5, 0.05);
    expectNear(point(shape, 30), {50 + corner, 50 + corner});
}

TEST(SquircleShape, FillsAnyRectangle) {
    const QPainterPath shape = SquircleShape::path(QRectF(10, 20, 200, 100), 5);
    expectNear(point(shape, 0), {210, 70});
    expectNear(point(shape, 60), {110, 120});
    expectNear(point(shape, 120), {10, 70});
    const QPainterPath circle = SquircleShape::path(QRectF(0, 0, 100, 100), 2);
    expectNear(point(circle, 30), {50 + 50 * std::sqrt(0.5), 50 + 50 * std::sqrt(0.5)});
}

TEST(PelloryMark, BeamRestsOnTheTriangle) {
    const QRectF frame(100, 50, 62, 42);
    const QPainterPath mark = PelloryMark::path(frame);
    EXPECT_EQ(mark.fillRule(), Qt::WindingFill);

    int triangle = -1;
    for (int i = 0; i < mark.elementCount(); ++i)
        if (mark.elementAt(i).isMoveTo()) triangle = i;
    ASSERT_GE(triangle, 0);
    expectNear(point(mark, triangle), {131, 50 + 12.6});
    expectNear(point(mark, triangle + 1), {131 + 16.74, 92});
    expectNear(point(mark, triangle + 2), {131 - 16.74, 92});
    EXPECT_NEAR(point(mark, triangle + 1).x() - point(mark, triangle + 2).x(), 33.48, 1e-9);

    // The beam: 8.4 thick, 62 long, centred 9.24 below the top and tilted 13° with its right end up.
    const double angle = 13 * std::numbers::pi / 180;
    const QPointF centre(131, 50 + 9.24);
    const QPointF along(std::cos(angle), -std::sin(angle)), across(std::sin(angle), std::cos(angle));
    for (double offset : {-20.0, 10.0, 20.0}) {
        const QPointF middle = centre + along * offset;
        EXPECT_TRUE(mark.contains(middle + across * 4.0)) << offset;
        EXPECT_TRUE(mark.contains(middle - across * 4.0)) << offset;
        EXPECT_FALSE(mark.contains(middle - across * 4.4)) << offset;
    }
    EXPECT_TRUE(mark.contains(centre + along * 30.8));
    EXPECT_FALSE(mark.contains(centre + along * 31.2));
    EXPECT_LT((centre + along * 30.0).y(), (centre - along * 30.0).y());
}

TEST(AppIcon, ShadowScalesWithTheSize) {
    const AppIconShadow shadow = appIconShadow(512);
    EXPECT_DOUBLE_EQ(shadow.opacity, 0.22);
    EXPECT_NEAR(shadow.radius, 15.36, 1e-9);
    EXPECT_NEAR(shadow.offsetY, 6.144, 1e-9);
}

TEST(AppIcon, RendersABlueTileWithEachStylesGlyph) {
    QImage images[3];
    for (std::size_t index = 0; index < allMenuBarIconStyles.size(); ++index) {
        const MenuBarIconStyle style = allMenuBarIconStyles[index];
        SCOPED_TRACE(std::string(rawValue(style)));
        QImage image = renderAppIcon(style, 256, 2).convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(image.size(), QSize(512, 512));
        EXPECT_DOUBLE_EQ(image.devicePixelRatio(), 2.0);
        const QColor top = image.pixelColor(256, 24), bottom = image.pixelColor(256, 488);
        EXPECT_GT(top.blue(), top.red());
        EXPECT_GT(top.lightness(), bottom.lightness());
        EXPECT_LT(image.pixelColor(0, 0).alpha(), 40);
        images[index] = image;
    }
    // The mark's triangle is under the middle of the pellory tile.
    EXPECT_EQ(images[0].pixelColor(256, 256), QColor(Qt::white));
    EXPECT_NE(images[0], images[1]);
    EXPECT_NE(images[1], images[2]);
    EXPECT_NE(images[0], images[2]);
}

TEST(AppIcon, ViewIsExactlyItsSize) {
    AppIconView view(MenuBarIconStyle::command, 64);
    EXPECT_EQ(view.size(), QSize(64, 64));
    view.setStyle(MenuBarIconStyle::pellory);
    EXPECT_EQ(view.style(), MenuBarIconStyle::pellory);
    EXPECT_FALSE(view.grab().isNull());
}

}  // namespace
