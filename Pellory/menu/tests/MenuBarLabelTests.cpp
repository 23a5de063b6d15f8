#include <gtest/gtest.h>

#include <QPainter>
#include <algorithm>
#include <cmath>

#include <QColor>
#include <QIcon>
#include <QImage>
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include "Pellory/menu/MenuBarLabel.h"
#include "PlatformKit/testing/SimPlatform.h"
#include "PlatformKit/testing/TemporaryHome.h"

using namespace pellory;
using Icon = MenuBarLabelModel::Icon;

namespace {

int maximumAlpha(const QImage& image) {
    int alpha = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) alpha = std::max(alpha, qAlpha(image.pixel(x, y)));
    return alpha;
}

TEST(MenuBarLabelModel, TheIconFollowsTheStyleAndFillsWhileKeepAwakeRuns) {
    platform::testing::SimPlatform sim;
    const struct {
        MenuBarIconStyle style;
        bool awake;
        Icon icon;
        std::string symbol;
    } cases[] = {
        {MenuBarIconStyle::pellory, false, Icon::glyph, ""},
        {MenuBarIconStyle::pellory, true, Icon::glyph, ""},
        {MenuBarIconStyle::gestures, false, Icon::symbol, "cursorarrow.motionlines"},
        {MenuBarIconStyle::gestures, true, Icon::symbol, "cursorarrow.motionlines.fill"},
        {MenuBarIconStyle::command, false, Icon::symbol, "keyboard"},
        {MenuBarIconStyle::command, true, Icon::symbol, "keyboard.fill"},
    };
    for (const auto& c : cases) {
        const MenuBarLabelModel label = MenuBarLabel::model({.style = c.style, .isAwake = c.awake});
        EXPECT_EQ(label.icon, c.icon) << name(c.style);
        EXPECT_EQ(label.symbolName, c.symbol) << name(c.style);
        EXPECT_EQ(label.filled, c.awake) << name(c.style);
    }
}

TEST(MenuBarLabelModel, TheMasterSwitchOffDimsTheWholeLabel) {
    platform::testing::SimPlatform sim;
    EXPECT_EQ(MenuBarLabel::model({.isEnabled = true}).opacity, 1.0);
    EXPECT_EQ(MenuBarLabel::model({.isEnabled = false}).opacity, 0.45);
}

TEST(MenuBarLabelModel, TheFocusTimerWinsOverAKeepAwakeSession) {
    platform::testing::SimPlatform sim;
    sim.bundle().info["CFBundleName"] = "Pellory";
    const struct {
        std::optional<std::string> focus, awake, shown;
    } cases[] = {
        {"24:59", "1:59:59", "24:59"},
        {std::nullopt, "59:30", "59:30"},  // a paused focus timer has nothing of its own
        {"0:05", std::nullopt, "0:05"},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const MenuBarLabelModel label = MenuBarLabel::model({.focusTimer = c.focus, .awakeRemaining = c.awake});
        EXPECT_EQ(label.timerText, c.shown);
        EXPECT_EQ(label.toolTip, c.shown ? "Pellory\n" + *c.shown : "Pellory");
    }
}

TEST(MenuBarLabelModel, TheFanReadoutComesAfterTheTimerInThePictureAndTheToolTip) {
    platform::testing::SimPlatform sim;
    sim.bundle().info["CFBundleName"] = "Pellory";
    const QColor ink(Qt::black);
    const auto timed = MenuBarLabel::model({.focusTimer = "24:59"});
    const auto both = MenuBarLabel::model({.focusTimer = "24:59", .readout = "2.4k"});
    const auto alone = MenuBarLabel::model({.readout = "\u200758\u00B0"});
    EXPECT_EQ(both.toolTip, "Pellory\n24:59\n2.4k");
    EXPECT_EQ(alone.toolTip, "Pellory\n\u200758\u00B0");
    EXPECT_EQ(alone.timerText, std::nullopt);
    const int height = 22;
    const int plainWidth = MenuBarLabel::render(MenuBarLabel::model({}), height, ink).width();
    EXPECT_GT(MenuBarLabel::render(both, height, ink).width(), MenuBarLabel::render(timed, height, ink).width());
    EXPECT_GT(MenuBarLabel::render(alone, height, ink).width(), plainWidth + height / 2);
}

TEST(MenuBarLabelDrawing, TextWidensTheIconAndDimmingReachesEveryPixel) {
    platform::testing::SimPlatform sim;
    const QColor ink(Qt::black);
    const int height = 22;
    const QImage plain = MenuBarLabel::render(MenuBarLabel::model({}), height, ink);
    const QImage timed = MenuBarLabel::render(MenuBarLabel::model({.focusTimer = "24:59"}), height, ink);
    EXPECT_EQ(plain.height(), height);
    EXPECT_EQ(timed.height(), height);
    EXPECT_GT(timed.width(), plain.width() + height);

    const QImage dimmed =
        MenuBarLabel::render(MenuBarLabel::model({.isEnabled = false, .focusTimer = "24:59"}), height, ink);
    EXPECT_EQ(dimmed.size(), timed.size());
    EXPECT_GT(maximumAlpha(timed), 200);
    EXPECT_GT(maximumAlpha(dimmed), 0);
    EXPECT_LE(maximumAlpha(dimmed), 116);
}

// A tray that paints every icon into one square slot: the timer is not cut to "4:".
TEST(MenuBarLabelDrawing, InASquareSlotTheTimerFitsWhole) {
    platform::testing::SimPlatform sim;
    for (int side : {16, 22, 32}) {
        SCOPED_TRACE(side);
        const QIcon icon = MenuBarLabel::icon(MenuBarLabel::model({.focusTimer = "24:51"}), Qt::black, {});
        QImage slot(side, side, QImage::Format_ARGB32_Premultiplied);
        slot.fill(Qt::transparent);
        {
            QPainter painter(&slot);
            icon.paint(&painter, QRect(0, 0, side, side));
        }
        int left = side, right = -1;
        for (int x = 0; x < side; ++x)
            for (int y = 0; y < side; ++y)
                if (qAlpha(slot.pixel(x, y)) > 60) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
        // Ink on an edge column means the text ran past the slot.
        EXPECT_GT(left, 0);
        EXPECT_LT(right, side - 1);
        EXPECT_GE(right - left, side / 2);
    }
}

TEST(MenuBarLabelInk, TheInkIsThePanelsNotTheWindows) {
    EXPECT_EQ(MenuBarLabel::ink(platform::ColorScheme::dark), QColor(Qt::white));
    EXPECT_EQ(MenuBarLabel::ink(platform::ColorScheme::light), QColor(Qt::black));
    EXPECT_EQ(MenuBarLabel::ink(platform::ColorScheme::unknown), QColor(Qt::white)) << "most panels are dark";
    EXPECT_EQ(MenuBarLabel::halo(platform::ColorScheme::dark), std::nullopt);
    EXPECT_EQ(MenuBarLabel::halo(platform::ColorScheme::light), std::nullopt);
}

// On a panel of unknown colour the label must read on a light panel as well as on a dark one.
TEST(MenuBarLabelInk, AnUnknownPanelGetsALabelThatReadsOnLightAndDark) {
    platform::testing::SimPlatform sim;
    const auto panel = platform::ColorScheme::unknown;
    for (const auto& label : {MenuBarLabel::model({}), MenuBarLabel::model({.focusTimer = "24:59"})}) {
        const QImage drawn = MenuBarLabel::render(label, 22, MenuBarLabel::ink(panel), MenuBarLabel::halo(panel));
        for (const QColor background : {QColor(Qt::black), QColor(0xdd, 0xdd, 0xdd), QColor(Qt::white)}) {
            QImage onPanel(drawn.size(), QImage::Format_ARGB32_Premultiplied);
            onPanel.fill(background);
            QPainter(&onPanel).drawImage(0, 0, drawn);
            // The strongest contrast any pixel makes with the panel.
            double strongest = 0;
            for (int y = 0; y < onPanel.height(); ++y)
                for (int x = 0; x < onPanel.width(); ++x)
                    strongest =
                        std::max(strongest, std::abs(qGray(onPanel.pixel(x, y)) - qGray(background.rgb())) / 255.0);
            EXPECT_GT(strongest, 0.6) << background.name().toStdString();
        }
    }
}

// Each bare icon has a symbolic icon that the program ships; a label with text or dimmed has
// none, since a themed name would lose both.
TEST(MenuBarLabelSymbolicIcon, EveryBareIconHasAShippedSymbolicIcon) {
    platform::testing::SimPlatform sim;
    const std::filesystem::path shipped =
        std::filesystem::path(QT_TESTCASE_SOURCEDIR) / "Resources/icons/hicolor/symbolic/apps";
    const struct {
        MenuBarIconStyle style;
        bool awake;
        const char* name;
    } cases[] = {
        {MenuBarIconStyle::pellory, false, "com.veskor.pellory-glyph-symbolic"},
        {MenuBarIconStyle::pellory, true, "com.veskor.pellory-glyph-filled-symbolic"},
        {MenuBarIconStyle::gestures, false, "com.veskor.pellory-gestures-symbolic"},
        {MenuBarIconStyle::gestures, true, "com.veskor.pellory-gestures-filled-symbolic"},
        {MenuBarIconStyle::command, false, "com.veskor.pellory-keyboard-symbolic"},
        {MenuBarIconStyle::command, true, "com.veskor.pellory-keyboard-filled-symbolic"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MenuBarLabel::symbolicIconName(MenuBarLabel::model({.style = c.style, .isAwake = c.awake})),
                  std::string(c.name));
        EXPECT_TRUE(std::filesystem::is_regular_file(shipped / (std::string(c.name) + ".svg"))) << c.name;
    }
    EXPECT_EQ(MenuBarLabel::symbolicIconName(MenuBarLabel::model({.focusTimer = "24:59"})), std::nullopt);
    EXPECT_EQ(MenuBarLabel::symbolicIconName(MenuBarLabel::model({.readout = "2400 rpm"})), std::nullopt);
    EXPECT_EQ(MenuBarLabel::symbolicIconName(MenuBarLabel::model({.isEnabled = false})), std::nullopt);
}

// Only GNOME Shell's tray recolours a symbolic icon; swaybar draws a name it finds before the
// pictures, as the file's dark strokes on its black bar.
TEST(MenuBarLabelSymbolicIcon, OnlyATrayThatRecoloursIsGivenTheName) {
    using platform::DesktopKind;
    const struct {
        DesktopKind kind;
        bool wayland;
        bool recolours;
    } cases[] = {
        {DesktopKind::gnome, true, true},  {DesktopKind::gnome, false, true}, {DesktopKind::sway, true, false},
        {DesktopKind::kde, true, false},   {DesktopKind::xfce, false, false}, {DesktopKind::openbox, false, false},
        {DesktopKind::other, true, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MenuBarLabel::trayRecoloursSymbolicIcons({.kind = c.kind, .wayland = c.wayland}), c.recolours)
            << static_cast<int>(c.kind);
}

TEST(MenuBarLabelSymbolicIcon, TheNameGoesWithThePicturesOnlyWhenTheIconIsInstalled) {
    platform::testing::SimPlatform sim;
    platform::testing::TemporaryHome home;
    const auto folder = home.path() / "share/icons";
    const MenuBarLabelModel label = MenuBarLabel::model({.style = MenuBarIconStyle::command});
    EXPECT_EQ(MenuBarLabel::icon(label, Qt::white, {folder}).name(), QString());

    platform::testing::writeFixtureFile(folder / "hicolor/symbolic/apps/com.veskor.pellory-keyboard-symbolic.svg",
                                        "<svg/>");
    const QIcon installed = MenuBarLabel::icon(label, Qt::white, {home.path() / "elsewhere", folder});
    EXPECT_EQ(installed.name(), QStringLiteral("com.veskor.pellory-keyboard-symbolic"));
    EXPECT_FALSE(installed.pixmap(QSize(22, 22)).isNull()) << "trays that draw pictures still get them";
    EXPECT_EQ(MenuBarLabel::icon(MenuBarLabel::model({.style = MenuBarIconStyle::command, .isEnabled = false}),
                                 Qt::white, {folder})
                  .name(),
              QString());
    // A tray drawing the themed name would drop the fan or chip figure the user asked for.
    const QIcon withReadout = MenuBarLabel::icon(
        MenuBarLabel::model({.style = MenuBarIconStyle::command, .readout = "63°"}), Qt::white, {folder});
    EXPECT_EQ(withReadout.name(), QString());
    EXPECT_GT(withReadout.pixmap(QSize(64, 22)).width(), installed.pixmap(QSize(64, 22)).width());
}

}  // namespace
