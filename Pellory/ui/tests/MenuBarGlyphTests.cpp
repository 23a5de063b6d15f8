#include <gtest/gtest.h>

#include <QIcon>
#include <QImage>
#include <QPixmap>

#include "Pellory/ui/icons/MenuBarGlyph.h"

using namespace pellory;

namespace {

TEST(MenuBarGlyph, GeometryAtTheTraySize) {
    const MenuBarGlyph::Geometry parts = MenuBarGlyph::geometry({18, 16});
    EXPECT_NEAR(parts.barLength, 14.76, 1e-9);
    EXPECT_NEAR(parts.barThickness, 2.16, 1e-9);
    EXPECT_NEAR(parts.barCentre.x(), 9, 1e-9);
    EXPECT_NEAR(parts.barCentre.y(), 10.88, 1e-9);
    EXPECT_DOUBLE_EQ(parts.barAngle, -13);
    EXPECT_NEAR(parts.apex.x(), 9, 1e-9);
    EXPECT_NEAR(parts.apex.y(), 9.6, 1e-9);
    EXPECT_NEAR(parts.baseLeft.x(), 4.32, 1e-9);
    EXPECT_NEAR(parts.baseRight.x(), 13.68, 1e-9);
    EXPECT_NEAR(parts.baseLeft.y(), 2.56, 1e-9);
    EXPECT_NEAR(parts.baseRight.y(), 2.56, 1e-9);
    EXPECT_NEAR(parts.lineWidth, 1.76, 1e-9);
}

// Samples a point given in the glyph's y-up space.
int alphaAt(const QImage& image, double x, double y) {
    const double scale = image.width() / MenuBarGlyph::width;
    return qAlpha(image.pixel(int(x * scale), int((MenuBarGlyph::height - y) * scale)));
}

TEST(MenuBarGlyph, SolidBarOverAnOutlineOrFilledTriangle) {
    for (bool filled : {false, true}) {
        SCOPED_TRACE(filled);
        const QImage image = MenuBarGlyph::render(filled, 4).convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(image.size(), QSize(72, 64));
        EXPECT_GT(alphaAt(image, 9, 10.88), 200);
        // Lower on the right: the bar's left end is high, the point mirrored across is empty.
        EXPECT_GT(alphaAt(image, 3.5, 12.15), 200);
        EXPECT_LT(alphaAt(image, 14.5, 12.15), 30);
        EXPECT_GT(alphaAt(image, 4.6, 2.7), 200);
        EXPECT_LT(alphaAt(image, 1, 1), 30);
        const int inside = alphaAt(image, 9, 4.9);
        if (filled)
            EXPECT_GT(inside, 200);
        else
            EXPECT_LT(inside, 30);
        EXPECT_EQ(QColor::fromRgba(image.pixel(36, 20)).rgb(), QColor(Qt::black).rgb());
    }
}

TEST(MenuBarGlyph, IconDrawsAtTheRequestedSize) {
    const QIcon icon = MenuBarGlyph::image(true);
    EXPECT_FALSE(icon.isNull());
    EXPECT_TRUE(icon.isMask());
    for (int scale : {1, 3}) {
        const QImage image =
            icon.pixmap(QSize(18 * scale, 16 * scale)).toImage().convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(image.size(), QSize(18 * scale, 16 * scale));
        EXPECT_GT(alphaAt(image, 9, 10.88), 150);
        EXPECT_GT(alphaAt(image, 9, 4.9), 150);
    }
    const QImage outline = MenuBarGlyph::image(false).pixmap(QSize(72, 64)).toImage();
    EXPECT_LT(alphaAt(outline, 9, 4.9), 30);
}

}  // namespace
