#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "CoreKit/selection/SelectionAction.h"
#include "CoreKit/settings/MenuBarIconStyle.h"
#include "CoreKit/settings/MenuBarSection.h"
#include "Pellory/ui/icons/Symbols.h"
#include "PlatformKit/testing/HeapInUse.h"

using namespace pellory;

namespace {

QImage render(const QIcon& icon, int side = 48) {
    return icon.pixmap(QSize(side, side)).toImage().convertToFormat(QImage::Format_ARGB32);
}

int inkedPixels(const QImage& image) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) count += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
    return count;
}

// A name the catalogue lacks would draw a neutral dot: every symbol the core's tables name and
// every one a view draws by name is known, and so is the filled look of a known name.
TEST(Symbols, CatalogueKnowsTheShellsNamesAndTheirFilledForms) {
    std::vector<std::string> names{"checkmark.circle.fill",
                                   "exclamationmark.circle.fill",
                                   "exclamationmark.triangle.fill",
                                   "gauge.with.dots.needle.33percent",
                                   "hammer.fill",
                                   "line.3.horizontal"};
    for (auto section : allMenuBarSections) names.emplace_back(systemImage(section));
    for (auto style : allMenuBarIconStyles)
        if (const auto name = systemImageName(style)) {
            names.emplace_back(*name);
            names.push_back(std::string(*name) + ".fill");
        }
    for (const auto& action : SelectionAction::builtIns()) names.emplace_back(action.systemImageName());
    for (const char* name : {"link", "checkmark", "xmark", "doc.on.doc"}) names.emplace_back(name);
    for (const auto& name : names) EXPECT_TRUE(Symbols::isKnown(name)) << name;
    for (const char* name : {"", ".fill", "checkmark.diamond", "no.such.symbol", "gearshape.fill.fill"})
        EXPECT_FALSE(Symbols::isKnown(name)) << name;
}

// Every name draws something of its own: no empty drawing, no two names sharing one.
TEST(Symbols, EveryNameDrawsItsOwnPicture) {
    const QImage dot = render(Symbols::icon("no.such.symbol"));
    std::map<std::string, QImage> seen;
    for (std::string_view name : Symbols::names()) {
        SCOPED_TRACE(std::string(name));
        EXPECT_TRUE(Symbols::isKnown(name));
        const QImage image = render(Symbols::icon(name));
        EXPECT_GT(inkedPixels(image), 60);
        EXPECT_NE(image, dot);
        for (const auto& [other, picture] : seen) EXPECT_NE(image, picture) << "same picture as " << other;
        seen.emplace(name, image);
    }
}

TEST(Symbols, UnknownNameIsANeutralDot) {
    const QIcon icon = Symbols::icon("no.such.symbol");
    EXPECT_FALSE(icon.isNull());
    const QImage image = render(icon);
    EXPECT_EQ(qAlpha(image.pixel(24, 24)), 255);
    EXPECT_EQ(qAlpha(image.pixel(4, 4)), 0);
    EXPECT_EQ(qAlpha(image.pixel(24, 8)), 0);
}

TEST(Symbols, FilledLookCarriesMoreInk) {
    for (const char* name : {"checkmark.circle", "exclamationmark.triangle", "lock.shield", "cursorarrow.motionlines",
                             "rectangle.split.2x1", "keyboard"}) {
        const std::string filled = std::string(name) + ".fill";
        EXPECT_GT(inkedPixels(render(Symbols::icon(filled))), inkedPixels(render(Symbols::icon(name)))) << name;
    }
}

TEST(Symbols, InkIsThePalettesTextColourOrTheOneAsked) {
    const QRgb text = QGuiApplication::palette().color(QPalette::WindowText).rgb();
    EXPECT_EQ(QColor(render(Symbols::icon("no.such.symbol")).pixel(24, 24)).rgb(), text);
    const QImage green = render(Symbols::icon("no.such.symbol", QColor(0, 200, 0)));
    EXPECT_EQ(green.pixel(24, 24), qRgb(0, 200, 0));
}

// Marks cut out of a filled symbol show what lies under the symbol, not a hole through it.
TEST(Symbols, CutOutMarksKeepTheBackground) {
    QImage canvas(48, 48, QImage::Format_ARGB32);
    canvas.fill(Qt::red);
    {
        QPainter painter(&canvas);
        Symbols::draw(painter, "checkmark.circle.fill", QRectF(0, 0, 48, 48), Qt::white);
    }
    // On the checkmark's corner, inside the filled disc.
    EXPECT_EQ(canvas.pixel(21, 30), qRgb(255, 0, 0));
    EXPECT_EQ(canvas.pixel(24, 10), qRgb(255, 255, 255));
    EXPECT_EQ(canvas.pixel(1, 1), qRgb(255, 0, 0));
}

TEST(Symbols, DrawsInTheLargestCentredSquare) {
    QImage canvas(96, 48, QImage::Format_ARGB32);
    canvas.fill(Qt::transparent);
    {
        QPainter painter(&canvas);
        Symbols::draw(painter, "no.such.symbol", QRectF(0, 0, 96, 48), Qt::black);
    }
    EXPECT_EQ(qAlpha(canvas.pixel(48, 24)), 255);
    EXPECT_EQ(qAlpha(canvas.pixel(24, 24)), 0);
}

// A symbol drawn is kept for the next paint as its pixels alone: an image once painted would keep
// its paint engine, with the engine's path and stroke buffers, several times its pixels. Dropped,
// the pictures give back what they held.
TEST(Symbols, KeptPicturesHoldTheirPixelsOnlyAndGoWhenDropped) {
    constexpr int side = 32;
    QImage canvas(side, side, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&canvas);
    const auto drawAll = [&painter](const QColor& color) {
        for (std::string_view name : Symbols::names()) Symbols::draw(painter, name, QRectF(0, 0, side, side), color);
    };
    // What the first drawing sets up once (Qt's tables, the canvas's own engine) is not counted.
    drawAll(Qt::red);
    Symbols::dropDrawnLayers();
    const auto inUse = [] { return static_cast<std::int64_t>(platform::testing::heapBytesInUse()); };
    const auto before = inUse();
    drawAll(Qt::black);
    const auto kept = inUse() - before;
    const auto pixels = static_cast<std::int64_t>(Symbols::names().size()) * side * side * 4;
    EXPECT_LT(kept, pixels * 3 / 2) << "pixels " << pixels;
    Symbols::dropDrawnLayers();
    EXPECT_LT(inUse() - before, pixels / 10);
}

}  // namespace
