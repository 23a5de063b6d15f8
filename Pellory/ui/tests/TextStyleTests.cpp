#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <algorithm>
#include <vector>

#include "Pellory/ui/style/TextStyle.h"

using namespace pellory;
using TextStyle::Style;

namespace {

double size(const QFont& font) { return font.pointSizeF() > 0 ? font.pointSizeF() : font.pixelSize(); }

QFont pointFont(double points) {
    QFont font;
    font.setPointSizeF(points);
    return font;
}

QFont pixelFont(int pixels) {
    QFont font;
    font.setPixelSize(pixels);
    return font;
}

TEST(TextStyle, StylesGrowInOrderAndKeepTheBodysUnit) {
    for (const QFont& body : {pointFont(13), pixelFont(13)}) {
        const bool inPixels = body.pointSizeF() <= 0;
        double previous = 0;
        for (Style style :
             {Style::caption, Style::callout, Style::body, Style::title3, Style::title2, Style::largeTitle}) {
            const QFont font = TextStyle::font(style, body);
            EXPECT_EQ(font.pointSizeF() <= 0, inPixels) << static_cast<int>(style);
            EXPECT_GT(size(font), previous) << static_cast<int>(style);
            previous = size(font);
        }
        EXPECT_EQ(size(TextStyle::font(Style::body, body)), 13);
        const QFont headline = TextStyle::font(Style::headline, body);
        EXPECT_EQ(size(headline), 13);
        EXPECT_GT(headline.weight(), body.weight());
    }
    // The smallest pixel font still has a size.
    EXPECT_EQ(TextStyle::font(Style::caption, pixelFont(1)).pixelSize(), 1);

    QFont bold = pointFont(13);
    bold.setWeight(QFont::Bold);
    EXPECT_EQ(TextStyle::font(Style::callout, bold).weight(), QFont::Bold);
}

// Sized from the application font, not the widget's current one, so styling twice never shrinks.
TEST(TextStyle, ApplyingAStyleAgainGivesTheSameFont) {
    QLabel label;
    TextStyle::apply(&label, Style::caption);
    const QFont once = label.font();
    TextStyle::apply(&label, Style::caption);
    EXPECT_EQ(label.font().toString(), once.toString());
    EXPECT_LT(size(once), size(QApplication::font()));
    TextStyle::apply(&label, Style::body);
    EXPECT_EQ(size(label.font()), size(QApplication::font()));
}

// The filled symbols stroke over their own fill: a translucent colour must not darken there.
TEST(TextStyle, TintedSymbolIsOneEvenColour) {
    const QColor tint(0, 0, 255, 128);
    for (const char* name : {"checkmark.circle.fill", "exclamationmark.triangle.fill"}) {
        const QImage image = TextStyle::symbol(name, 48, tint).toImage().convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(image.size(), QSize(48, 48)) << name;
        int strongest = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                strongest = std::max(strongest, pixel.alpha());
                if (pixel.alpha() > 64) {
                    EXPECT_GT(pixel.blue(), 240) << name;
                    EXPECT_LT(pixel.red() + pixel.green(), 16) << name;
                }
            }
        EXPECT_NEAR(strongest, 128, 1) << name;
    }
}

// A symbol drawn again with the same name, size, colour and scale is the picture already drawn;
// a change of any of them draws its own.
TEST(TextStyle, ASymbolIsDrawnOncePerNameSizeColourAndScale) {
    const QPixmap first = TextStyle::symbol("gearshape", 16, Qt::red, 1.0);
    EXPECT_EQ(TextStyle::symbol("gearshape", 16, Qt::red, 1.0).cacheKey(), first.cacheKey());
    struct Variant {
        const char* what;
        QPixmap pixmap;
        QSize pixels;
        QRgb ink;
    };
    const std::vector<Variant> variants{
        {"another name", TextStyle::symbol("timer", 16, Qt::red, 1.0), {16, 16}, qRgb(255, 0, 0)},
        {"another size", TextStyle::symbol("gearshape", 24, Qt::red, 1.0), {24, 24}, qRgb(255, 0, 0)},
        {"another colour", TextStyle::symbol("gearshape", 16, Qt::blue, 1.0), {16, 16}, qRgb(0, 0, 255)},
        {"another scale", TextStyle::symbol("gearshape", 16, Qt::red, 2.0), {32, 32}, qRgb(255, 0, 0)},
    };
    for (const auto& [what, pixmap, pixels, ink] : variants) {
        EXPECT_NE(pixmap.cacheKey(), first.cacheKey()) << what;
        const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
        EXPECT_EQ(image.size(), pixels) << what;
        int inked = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qAlpha(image.pixel(x, y)) == 255) {
                    ++inked;
                    EXPECT_EQ(image.pixel(x, y), ink) << what;
                }
        EXPECT_GT(inked, 0) << what;
    }
    const QImage timer = variants[0].pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_NE(timer, first.toImage().convertToFormat(QImage::Format_ARGB32)) << "each name its own picture";
}

TEST(TextStyle, SecondaryTextFollowsAnAppearanceChange) {
    QLabel label("caption");
    TextStyle::setSecondary(&label, true);
    const QPalette before = QApplication::palette();
    QPalette dark = before;
    dark.setColor(QPalette::PlaceholderText, QColor(200, 200, 210));
    QApplication::setPalette(dark);
    QCoreApplication::processEvents();
    EXPECT_EQ(label.palette().color(QPalette::WindowText), QColor(200, 200, 210));
    TextStyle::setSecondary(&label, false);
    EXPECT_EQ(label.palette().color(QPalette::WindowText), dark.color(QPalette::WindowText));
    QApplication::setPalette(before);
    QCoreApplication::processEvents();
    EXPECT_EQ(label.palette().color(QPalette::WindowText), before.color(QPalette::WindowText));
}

// Inside a window, as every label is: Qt tells the window of a new application palette and its
// children only that their own palette changed.
TEST(TextStyle, SecondaryTextAndSymbolsInAWindowFollowAnApplicationPaletteChange) {
    QWidget window;
    auto* caption = new QLabel("caption", &window);
    TextStyle::setSecondary(caption, true);
    auto* symbol = new QLabel(&window);
    TextStyle::showSymbol(symbol, "gearshape", 16);
    auto ink = [&] {
        const QImage image = symbol->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
        int lightest = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qAlpha(image.pixel(x, y)) > 200)
                    lightest = std::max(lightest, QColor(image.pixel(x, y)).lightness());
        return lightest;
    };

    const QPalette before = QApplication::palette();
    QPalette dark = before;
    dark.setColor(QPalette::PlaceholderText, QColor(200, 200, 210));
    dark.setColor(QPalette::WindowText, QColor(240, 240, 240));
    QApplication::setPalette(dark);
    QCoreApplication::processEvents();
    EXPECT_EQ(caption->palette().color(QPalette::WindowText), QColor(200, 200, 210));
    EXPECT_GT(ink(), 220);

    QPalette light = before;
    light.setColor(QPalette::WindowText, QColor(10, 10, 10));
    QApplication::setPalette(light);
    QCoreApplication::processEvents();
    EXPECT_EQ(caption->palette().color(QPalette::WindowText), light.color(QPalette::PlaceholderText));
    EXPECT_LT(ink(), 40);
    QApplication::setPalette(before);
}

}  // namespace
