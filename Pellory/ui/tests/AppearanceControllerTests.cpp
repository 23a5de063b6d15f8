#include <gtest/gtest.h>

#include <QApplication>
#include <QPalette>
#include <QStyle>
#include <filesystem>
#include <string>

#include "CoreKit/logs/DiagnosticLog.h"
#include "Pellory/ui/style/AppearanceController.h"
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
    EXPECT_EQ(QApplication::style()->name().toLower(), "fusion");
    EXPECT_LT(QApplication::palette().color(QPalette::Window).lightness(), 100);
    EXPECT_GT(QApplication::palette().color(QPalette::WindowText).lightness(), 180);

    appearance.apply(AppAppearance::light);
    EXPECT_GT(QApplication::palette().color(QPalette::Window).lightness(), 200);
    EXPECT_LT(QApplication::palette().color(QPalette::WindowText).lightness(), 60);

    appearance.apply(AppAppearance::system);
    EXPECT_EQ(QApplication::style()->name(), platformStyle);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), platformPalette.color(QPalette::Window));
}

}  // namespace
