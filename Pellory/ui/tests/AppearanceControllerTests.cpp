#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QPalette>
#include <QProxyStyle>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "CoreKit/logs/DiagnosticLog.h"
#include "CoreKit/settings/AppSettings.h"
#include "Pellory/ui/icons/AppIconView.h"
#include "Pellory/ui/style/AppearanceController.h"
#include "PlatformKit/defaults/Defaults.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/testing/ManualWork.h"
#include "PlatformKit/testing/TemporaryHome.h"

using namespace pellory;

namespace {

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t found = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++found;
    return found;
}

class AppearanceControllerTest : public ::testing::Test {
protected:
    // The look is the application's: whatever a test sets, it leaves the system's behind.
    ~AppearanceControllerTest() override { appearance.apply(AppAppearance::system); }
    std::string logged() {
        log.flush();
        return log.contents();
    }

    platform::testing::TemporaryHome home;
    DiagnosticLog log{home.path() / "log"};
    AppearanceController appearance{log};
};

TEST_F(AppearanceControllerTest, LogsOnlyWhenTheAppearanceChanges) {
    appearance.apply(AppAppearance::system);
    EXPECT_EQ(logged(), "");

    appearance.apply(AppAppearance::dark);
    appearance.apply(AppAppearance::dark);
    EXPECT_EQ(count(logged(), "[appearance] set to dark\n"), 1u);
    EXPECT_EQ(appearance.current(), AppAppearance::dark);

    appearance.apply(AppAppearance::light);
    appearance.apply(AppAppearance::system);
    const std::string text = logged();
    EXPECT_EQ(count(text, "[appearance] "), 3u);
    EXPECT_LT(text.find("set to dark"), text.find("set to light"));
    EXPECT_LT(text.find("set to light"), text.find("set to system"));
}

TEST_F(AppearanceControllerTest, LightAndDarkSetTheWholeApplicationsPalette) {
    const QString platformStyle = QApplication::style()->name();
    const QPalette platformPalette = QApplication::palette();

    appearance.apply(AppAppearance::dark);
    auto* fusion = qobject_cast<QProxyStyle*>(QApplication::style());
    ASSERT_NE(fusion, nullptr);
    EXPECT_EQ(fusion->baseStyle()->name().toLower(), "fusion");
    EXPECT_LT(QApplication::palette().color(QPalette::Window).lightness(), 100);
    EXPECT_GT(QApplication::palette().color(QPalette::WindowText).lightness(), 180);

    appearance.apply(AppAppearance::light);
    EXPECT_GT(QApplication::palette().color(QPalette::Window).lightness(), 200);
    EXPECT_LT(QApplication::palette().color(QPalette::WindowText).lightness(), 60);

    appearance.apply(AppAppearance::system);
    EXPECT_EQ(QApplication::style()->name(), platformStyle);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), platformPalette.color(QPalette::Window));
}

// "Match System" on a desktop that asks for dark windows is the dark look, from the first apply;
// a change of the setting (a restore's too) applies at once.
TEST(AppearanceFollowing, MatchSystemFollowsADarkDesktopAndTheSettingIsFollowed) {
    platform::testing::TemporaryHome home;
    DiagnosticLog log{home.path() / "log"};
    platform::ColorScheme desktop = platform::ColorScheme::dark;
    {
        AppearanceController appearance(log, [&] { return desktop; });
        auto settings =
            std::make_shared<AppSettings>(std::make_shared<platform::Defaults>("com.veskor.pellory.look"), log);
        settings->setAppearance(AppAppearance::system);
        appearance.follow(settings);
        EXPECT_LT(QApplication::palette().color(QPalette::Window).lightness(), 100);

        settings->setAppearance(AppAppearance::light);
        EXPECT_GT(QApplication::palette().color(QPalette::Window).lightness(), 200);
        settings->setAppearance(AppAppearance::system);
        EXPECT_LT(QApplication::palette().color(QPalette::Window).lightness(), 100);
        desktop = platform::ColorScheme::light;
        settings->setAppearance(AppAppearance::dark);
        settings->setAppearance(AppAppearance::system);
        EXPECT_EQ(appearance.current(), AppAppearance::system);
        EXPECT_GT(QApplication::palette().color(QPalette::Window).lightness(), 150);
    }
}

// The windows' icon is the picture the welcome and Help draw, in the icon style chosen, and
// follows a change of the style.
TEST(AppearanceFollowing, TheWindowsIconIsTheAppIconOfTheChosenStyle) {
    platform::testing::TemporaryHome home;
    DiagnosticLog log{home.path() / "log"};
    AppearanceController appearance(log, [] { return platform::ColorScheme::light; });
    auto settings = std::make_shared<AppSettings>(std::make_shared<platform::Defaults>("com.veskor.pellory.look"), log);
    settings->setMenuBarIconStyle(MenuBarIconStyle::gestures);
    const auto shown = [] {
        return QApplication::windowIcon().pixmap(64).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    };
    appearance.follow(settings);
    EXPECT_EQ(shown(), renderAppIcon(MenuBarIconStyle::gestures, 64));
    settings->setMenuBarIconStyle(MenuBarIconStyle::pellory);
    EXPECT_EQ(shown(), renderAppIcon(MenuBarIconStyle::pellory, 64));
    EXPECT_NE(shown(), renderAppIcon(MenuBarIconStyle::gestures, 64));
    settings->setAppearance(AppAppearance::system);
}

// The desktop switched dark while the program runs: "Match System" takes it in once the reading
// of its settings, made away from the main thread, comes back; a look the user chose stays.
TEST(AppearanceFollowing, ADesktopSwitchedWhileRunningIsFollowedOnlyByMatchSystem) {
    platform::ManualMainLoop main;
    platform::testing::ManualWork work;
    platform::testing::TemporaryHome home;
    DiagnosticLog log{home.path() / "log"};
    platform::ColorScheme desktop = platform::ColorScheme::light;
    AppearanceController appearance(log, [&desktop] { return desktop; });
    appearance.apply(AppAppearance::system);
    const auto lightness = [] { return QApplication::palette().color(QPalette::Window).lightness(); };
    EXPECT_GT(lightness(), 150);

    desktop = platform::ColorScheme::dark;
    appearance.desktopChanged();
    EXPECT_GT(lightness(), 150) << "the settings are read off the main thread";
    work.runAll();
    main.runUntilIdle();
    EXPECT_LT(lightness(), 100);
    EXPECT_EQ(appearance.current(), AppAppearance::system);

    appearance.apply(AppAppearance::light);
    desktop = platform::ColorScheme::dark;
    appearance.desktopChanged();
    work.runAll();
    main.runUntilIdle();
    EXPECT_GT(lightness(), 150) << "a chosen look is the user's, whatever the desktop says";

    desktop = platform::ColorScheme::light;
    appearance.apply(AppAppearance::system);
    EXPECT_GT(lightness(), 150);
}

// In the dark look an unticked check box and an unchosen radio button stand out from the window.
TEST(AppearanceFollowing, UntickedBoxesShowInTheDarkLook) {
    platform::testing::TemporaryHome home;
    DiagnosticLog log{home.path() / "log"};
    AppearanceController appearance(log, [] { return platform::ColorScheme::unknown; });
    appearance.apply(AppAppearance::dark);
    QWidget window;
    QCheckBox box(QStringLiteral("A"), &window);
    QRadioButton radio(QStringLiteral("B"), &window);
    radio.move(0, 40);
    window.resize(100, 80);
    const QImage image = window.grab().toImage();
    const QColor background = QApplication::palette().color(QPalette::Window);
    for (QWidget* widget : {static_cast<QWidget*>(&box), static_cast<QWidget*>(&radio)}) {
        QStyleOptionButton option;
        option.initFrom(widget);
        const QRect indicator =
            widget->style()
                ->subElementRect(widget == &box ? QStyle::SE_CheckBoxIndicator : QStyle::SE_RadioButtonIndicator,
                                 &option, widget)
                .translated(widget->pos());
        int contrast = 0;
        for (int x = indicator.left(); x <= indicator.right(); ++x)
            for (int y = indicator.top(); y <= indicator.bottom(); ++y)
                contrast = std::max(contrast, std::abs(QColor(image.pixel(x, y)).lightness() - background.lightness()));
        EXPECT_GT(contrast, 60) << widget->metaObject()->className();
    }
    appearance.apply(AppAppearance::system);
}

}  // namespace
