#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "Pellory/settings/GeneralPane.h"
#include "Pellory/settings/SettingsView.h"
#include "Pellory/settings/tests/SettingsFixture.h"
#include "Pellory/testing/ViewInspection.h"
#include "Pellory/ui/icons/Symbols.h"
#include "PlatformKit/dispatch/WorkQueue.h"
#include "PlatformKit/testing/HeapInUse.h"
#include "PlatformKit/testing/ResidentCode.h"

using namespace pellory;

namespace {

class SettingsWindowTest : public settingstests::SettingsTest {
protected:
    QWidget* content() { return SettingsWindow::window()->findChild<QWidget*>("settings-content"); }
    QTabWidget* view() { return SettingsWindow::window()->findChild<QTabWidget*>("settings-view"); }
    // The pane of a tab, built by choosing the tab.
    QWidget* paneOf(int tab) {
        view()->setCurrentIndex(tab);
        return static_cast<SettingsView*>(view())->pane(tab);
    }
    static QRect primary() { return QGuiApplication::primaryScreen()->geometry(); }
};

TEST(SettingsTabs, TheTabsOfThisBuildInOrderWithTheirSymbols) {
    std::vector<std::pair<std::string, std::string>> tabs;
    for (const auto& tab : settingsTabs()) {
        tabs.emplace_back(tab.title, tab.symbol);
        EXPECT_TRUE(tab.makePane) << tab.title;
        EXPECT_TRUE(Symbols::isKnown(tab.symbol)) << tab.symbol;
    }
    EXPECT_EQ(tabs, (std::vector<std::pair<std::string, std::string>>{{"Bindings", "keyboard"},
                                                                      {"Keep Awake", "cup.and.saucer"},
                                                                      {"Pomodoro", "timer"},
                                                                      {"Monitors", "chart.bar"},
                                                                      {"Clipboard", "doc.on.clipboard"},
                                                                      {"Selection", "text.cursor"},
                                                                      {"Tweaks", "wrench.adjustable"},
                                                                      {"Vault", "lock.shield"},
                                                                      {"General", "gearshape"},
                                                                      {"Help", "questionmark.circle"}}));
}

TEST_F(SettingsWindowTest, OpenBuildsTheNamedWindowWithOneTabPerTableEntry) {
    ASSERT_EQ(SettingsWindow::window(), nullptr);
    settingsWindow->open();
    QWidget* window = SettingsWindow::window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->objectName(), "pellory-settings");
    EXPECT_EQ(window->windowTitle(), "Pellory Settings");
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isWindow());

    QTabWidget* tabs = view();
    ASSERT_NE(tabs, nullptr);
    ASSERT_EQ(tabs->count(), static_cast<int>(settingsTabs().size()));
    for (int i = 0; i < tabs->count(); ++i) {
        EXPECT_EQ(tabs->tabText(i).toStdString(), settingsTabs()[static_cast<std::size_t>(i)].title);
        EXPECT_EQ(tabs->tabBar()->tabData(i).toString().toStdString(),
                  settingsTabs()[static_cast<std::size_t>(i)].symbol);
    }
    EXPECT_EQ(tabs->currentIndex(), 0);

    settingsWindow->open();
    int windows = 0;
    for (auto* widget : QApplication::topLevelWidgets()) windows += widget->objectName() == "pellory-settings";
    EXPECT_EQ(windows, 1) << "a second open shows the same window";
}

// Opening the window builds the pane of the tab it shows; every other pane waits for its tab.
TEST_F(SettingsWindowTest, OpeningBuildsOnlyTheShownTabsPaneAndEachTabBuildsItsOwnOnce) {
    settingsWindow->open();
    auto* tabs = static_cast<SettingsView*>(view());
    ASSERT_NE(tabs->pane(0), nullptr);
    EXPECT_TRUE(tabs->widget(0)->isAncestorOf(tabs->pane(0)));
    for (int i = 1; i < tabs->count(); ++i) EXPECT_EQ(tabs->pane(i), nullptr) << tabs->tabText(i).toStdString();
    EXPECT_EQ(tabs->pane(tabs->count()), nullptr);
    EXPECT_EQ(tabs->pane(-1), nullptr);

    settingsWindow->selectTab("Clipboard");
    const int clipboard = tabs->indexOfTab("Clipboard");
    QWidget* built = tabs->pane(clipboard);
    ASSERT_NE(built, nullptr);
    EXPECT_TRUE(built->isVisible());
    EXPECT_TRUE(tabs->widget(clipboard)->isAncestorOf(built));
    tabs->setCurrentIndex(0);
    settingsWindow->selectTab("Clipboard");
    EXPECT_EQ(tabs->pane(clipboard), built) << "a tab shown again keeps its pane";
    for (int i = 1; i < tabs->count(); ++i) {
        if (i != clipboard) {
            EXPECT_EQ(tabs->pane(i), nullptr) << tabs->tabText(i).toStdString();
        }
    }
}

TEST(SettingsWindowSize, TheWindowGrowsForWhatAPaneAsksWithinTheScreenAndNeverShrinks) {
    struct Case {
        const char* what;
        QSize window, area, wanted, available, expected;
    };
    const std::vector<Case> cases{
        {"a pane that fits", {900, 540}, {900, 500}, {700, 480}, {1280, 800}, {900, 540}},
        {"taller", {900, 540}, {900, 500}, {700, 620}, {1280, 800}, {900, 660}},
        {"wider and taller", {700, 440}, {700, 400}, {820, 450}, {1280, 800}, {820, 490}},
        {"taller than the screen", {900, 540}, {900, 500}, {900, 1500}, {1280, 800}, {900, 800}},
        {"a window already past the screen", {1400, 900}, {1400, 860}, {1500, 1000}, {1280, 800}, {1400, 900}},
        {"a large window and a small pane", {1200, 760}, {1200, 720}, {600, 300}, {1280, 800}, {1200, 760}},
    };
    for (const auto& [what, window, area, wanted, available, expected] : cases)
        EXPECT_EQ(settingsWindowSizeFor(window, area, wanted, available), expected) << what;
}

// A pane built after the window is shown gets the room it asks for: the window grows, within the
// screen, and keeps what the user made larger.
TEST_F(SettingsWindowTest, APaneChosenLaterIsNotSqueezedAndTheUsersSizeIsKept) {
    pellory::testing::ScopedLook large(pellory::testing::looks[2], shell.appearance);
    settingsWindow->open();
    QWidget* window = SettingsWindow::window();
    const QRect available = window->screen()->availableGeometry();
    window->resize(SettingsWindow::minimumWidth, SettingsWindow::minimumHeight);
    pellory::testing::settle(window);
    auto* tabs = static_cast<SettingsView*>(view());
    for (const char* title : {"Selection", "Keep Awake"}) {
        SCOPED_TRACE(title);
        const QSize before = window->size();
        settingsWindow->selectTab(title);
        pellory::testing::settle(window);
        QWidget* pane = tabs->pane(tabs->indexOfTab(title));
        ASSERT_NE(pane, nullptr);
        EXPECT_GE(window->width(), before.width());
        EXPECT_GE(window->height(), before.height());
        EXPECT_TRUE(window->height() >=
                    std::min(before.height() + pane->sizeHint().height() - pane->height(), available.height()))
            << "the pane has its height or the window the screen's";
        EXPECT_EQ(pellory::testing::clippedTexts(window), std::vector<std::string>{});
    }

    // Made larger by the user, it stays so, shown or chosen again.
    const QSize chosen = window->size() + QSize(40, 30);
    window->resize(chosen);
    window->close();
    settingsWindow->selectTab("Help");
    settingsWindow->open();
    pellory::testing::settle(window);
    EXPECT_EQ(window->size(), chosen);
    settingsWindow->selectTab("Selection");
    EXPECT_EQ(window->size(), chosen);
}

TEST_F(SettingsWindowTest, SelectTabShowsATabByItsTitleAndIgnoresTabsThatAreAbsent) {
    settingsWindow->open();
    settingsWindow->selectTab("Help");
    EXPECT_EQ(view()->tabText(view()->currentIndex()), "Help");
    settingsWindow->selectTab("No Such Tab");
    EXPECT_EQ(view()->tabText(view()->currentIndex()), "Help");
}

TEST_F(SettingsWindowTest, RaiseLooksAgainOnLaterTurnsUntilTheWindowExists) {
    settingsWindow->raise(10);
    EXPECT_EQ(platform::mainQueue().drain(), 1u);
    EXPECT_EQ(platform::mainQueue().drain(), 1u);
    ASSERT_TRUE(platform::mainQueue().hasPendingTasks());

    settingsWindow->open();
    SettingsWindow::window()->hide();
    platform::mainQueue().drain();
    main.runUntilIdle();
    EXPECT_FALSE(platform::mainQueue().hasPendingTasks());
    EXPECT_TRUE(SettingsWindow::window()->isVisible()) << "the raise that found it brought it forward";
}

TEST_F(SettingsWindowTest, RaiseGivesUpQuietlyAfterItsAttempts) {
    settingsWindow->raise(3);
    EXPECT_EQ(main.runUntilIdle(), 3u) << "once at once and three more times";
    EXPECT_EQ(SettingsWindow::window(), nullptr);
    settingsWindow->raise(0);
    EXPECT_EQ(main.runUntilIdle(), 0u);
}

TEST_F(SettingsWindowTest, FirstConfigureAppliesTheSizesAndNotesOncePerWindow) {
    settingsWindow->open();
    settingsWindow->raise(10);
    settingsWindow->raise(10);
    main.runUntilIdle();
    QWidget* window = SettingsWindow::window();
    // Opened wide enough for every tab's title.
    const int width = window->width();
    EXPECT_GE(width, view()->tabBar()->sizeHint().width());
    EXPECT_EQ(count(notes(), "[window] settings " + std::to_string(width) + "x540, resizable=true\n"), 1u);
    EXPECT_EQ(window->minimumSize(), QSize(680, 420));
    EXPECT_EQ(window->maximumSize(), QSize(100000, 100000));
    EXPECT_EQ(content()->minimumSize(), QSize(680, 380));
    EXPECT_EQ(content()->maximumSize(), QSize(100000, 100000));
    EXPECT_EQ(count(notes(), "took back"), 0u) << "an intact window writes nothing";
}

TEST_F(SettingsWindowTest, TheFrameIsRememberedAcrossTwoWindows) {
    settingsWindow->open();
    QWidget* first = SettingsWindow::window();
    first->setGeometry(40, 50, 900, 600);
    main.advance(platform::seconds(1));
    const std::string stored = "40 " + std::to_string(primary().height() - 650) + " 900 600";
    EXPECT_EQ(defaults->string(SettingsWindow::frameDefaultsKey), stored) << "saved once the resize settled";

    first->setGeometry(60, 70, 800, 500);
    first->close();
    EXPECT_FALSE(first->isVisible());
    EXPECT_EQ(SettingsWindow::window(), first) << "closing hides it; it goes only after a while";
    EXPECT_EQ(defaults->string(SettingsWindow::frameDefaultsKey),
              "60 " + std::to_string(primary().height() - 570) + " 800 500")
        << "saved at once when the window closed";

    settingsWindow->destroyWindow();
    settingsWindow->open();
    QWidget* second = SettingsWindow::window();
    ASSERT_NE(second, first);
    EXPECT_EQ(second->geometry(), QRect(60, 70, 800, 500));
    EXPECT_EQ(count(notes(), "[window] settings 800x500, resizable=true\n"), 1u);
}

// A program at rest holds no settings window: a closed one goes after a while, and the next opens
// on the tab the user left, building only that tab's pane.
TEST_F(SettingsWindowTest, AClosedWindowGoesAfterAWhileAndTheNextOpensOnTheSameTab) {
    const auto lifetime = SettingsWindow::closedWindowLifetime;
    settingsWindow->open();
    settingsWindow->selectTab("Help");
    QWidget* first = SettingsWindow::window();
    first->close();
    main.advance(lifetime - platform::seconds(1));
    EXPECT_EQ(SettingsWindow::window(), first) << "closed a moment ago, it stays for the next open";
    main.advance(platform::seconds(1));
    EXPECT_EQ(SettingsWindow::window(), nullptr) << "closed for a while, it is gone";

    settingsWindow->open();
    ASSERT_NE(SettingsWindow::window(), nullptr);
    auto* tabs = static_cast<SettingsView*>(view());
    EXPECT_EQ(tabs->tabText(tabs->currentIndex()).toStdString(), "Help");
    for (int i = 0; i < tabs->count(); ++i)
        EXPECT_EQ(tabs->pane(i) != nullptr, i == tabs->currentIndex()) << "only the shown tab's pane: " << i;

    // Opened again within the while, it stays; the while starts over at the last close.
    QWidget* second = SettingsWindow::window();
    second->close();
    main.advance(lifetime / 2);
    settingsWindow->open();
    main.advance(lifetime);
    EXPECT_EQ(SettingsWindow::window(), second);
    EXPECT_TRUE(second->isVisible());
    second->close();
    main.advance(lifetime - platform::seconds(1));
    EXPECT_EQ(SettingsWindow::window(), second);
    main.advance(platform::seconds(1));
    EXPECT_EQ(SettingsWindow::window(), nullptr);
}

// Every pane built, then the window gone: nothing a pane asked for runs into it afterwards.
TEST_F(SettingsWindowTest, EveryPaneBuiltAndTheWindowGoneLeavesNothingThatRunsIntoIt) {
    settingsWindow->open();
    auto* tabs = static_cast<SettingsView*>(view());
    for (int i = 0; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        main.runUntilIdle();
    }
    SettingsWindow::window()->close();
    main.advance(SettingsWindow::closedWindowLifetime);
    ASSERT_EQ(SettingsWindow::window(), nullptr);
    platform::testing::waitForAllWork();
    main.advance(platform::seconds(300));
    platform::testing::waitForAllWork();
    main.runUntilIdle();
    settingsWindow->open();
    EXPECT_NE(SettingsWindow::window(), nullptr);
}

// A visit after the start's release draws pixmaps and symbols and maps again the code it runs;
// once the window has gone, the program holds none of them, as before the visit.
TEST_F(SettingsWindowTest, AWindowThatGoesTakesTheCachedPixmapsAndTheCodeItRanWithIt) {
    settingsWindow->open();
    auto* tabs = static_cast<SettingsView*>(view());
    for (int i = 0; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        main.runUntilIdle();
    }
    const QString drawn = QStringLiteral("settings-visit-drawn");
    ASSERT_TRUE(QPixmapCache::insert(drawn, QPixmap(64, 64)));
    // A symbol's picture large enough to weigh among what the allocator holds.
    constexpr int symbolSide = 256;
    {
        QImage canvas(symbolSide, symbolSide, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&canvas);
        Symbols::draw(painter, Symbols::names().front(), QRectF(0, 0, symbolSide, symbolSide), Qt::black);
    }
    SettingsWindow::window()->close();
    main.advance(SettingsWindow::closedWindowLifetime - platform::seconds(1));
    platform::testing::waitForAllWork();
    QPixmap found;
    EXPECT_TRUE(QPixmapCache::find(drawn, &found)) << "closed a moment ago, the window keeps what it drew";
    const auto visited = platform::testing::residentCodeKilobytes(platform::testing::CodeOf::everyFile);
    ASSERT_GT(visited, 0u) << "The test cannot find any code in /proc/self/smaps.";

    main.advance(platform::seconds(1));
    ASSERT_EQ(SettingsWindow::window(), nullptr);
    EXPECT_FALSE(QPixmapCache::find(drawn, &found));
    const auto held = static_cast<std::int64_t>(platform::testing::heapBytesInUse());
    Symbols::dropDrawnLayers();
    EXPECT_LT(held - static_cast<std::int64_t>(platform::testing::heapBytesInUse()), symbolSide * symbolSide * 4 / 2)
        << "the symbols' pictures outlive the window";
    main.advance(SettingsWindow::giveBackAfter);
    platform::testing::waitForAllWork();
    EXPECT_LT(platform::testing::residentCodeKilobytes(platform::testing::CodeOf::everyFile), visited / 2);
}

TEST_F(SettingsWindowTest, ARememberedFrameSmallerThanTheMinimumOrOffEveryScreenIsMended) {
    (void)defaults->set(SettingsWindow::frameDefaultsKey, "-90000 -90000 300 200");
    settingsWindow->open();
    EXPECT_EQ(SettingsWindow::window()->size(), QSize(680, 420));
    EXPECT_TRUE(primary().intersects(SettingsWindow::window()->geometry()));

    settingsWindow->destroyWindow();
    (void)defaults->set(SettingsWindow::frameDefaultsKey, "not a frame");
    settingsWindow->open();
    EXPECT_EQ(SettingsWindow::window()->size(), QSize(view()->sizeHint().width(), 540));
}

TEST_F(SettingsWindowTest, LimitsTakenBackArePutBackAndTheFirstRestorationIsNotedOnce) {
    settingsWindow->open();
    QWidget* window = SettingsWindow::window();
    auto strip = [&] {
        window->setWindowFlag(Qt::MSWindowsFixedSizeDialogHint, true);
        window->setMaximumSize(900, 700);
        content()->setMaximumSize(900, 660);
        QEvent update(QEvent::LayoutRequest);
        QApplication::sendEvent(window, &update);
    };
    strip();
    EXPECT_FALSE(window->windowFlags().testFlag(Qt::MSWindowsFixedSizeDialogHint));
    EXPECT_EQ(window->maximumSize(), QSize(100000, 100000));
    EXPECT_EQ(content()->maximumSize(), QSize(100000, 100000));
    strip();
    EXPECT_EQ(window->maximumSize(), QSize(100000, 100000));
    EXPECT_EQ(count(notes(),
                    "[window] settings: Qt took back the resizable flag and the window's maximum size and "
                    "the content's maximum size\n"),
              1u);
    EXPECT_EQ(count(notes(), "took back"), 1u);
}

TEST_F(SettingsWindowTest, WithoutTheProgramsServicesNothingOpensAndTheReasonIsLogged) {
    SettingsWindow bare({}, defaults);
    bare.open();
    EXPECT_EQ(SettingsWindow::window(), nullptr);
    EXPECT_TRUE(log.contains("core", "The settings window cannot open"));
}

// Every tab and every General category, in light and dark, at the desktop's font and a larger
// one; a window that stays open while the appearance changes under it follows it too.
class SettingsLooksTest : public SettingsWindowTest {
protected:
    void checkEveryPage(const std::string& look) {
        QWidget* window = SettingsWindow::window();
        ASSERT_NE(window, nullptr);
        for (int tab = 0; tab < view()->count(); ++tab) {
            QWidget* pane = paneOf(tab);
            ASSERT_NE(pane, nullptr) << "choosing a tab builds its pane";
            auto* general = dynamic_cast<GeneralPane*>(pane);
            const std::size_t pages = general ? allGeneralCategories.size() : 1;
            for (std::size_t page = 0; page < pages; ++page) {
                if (general) general->setCategory(allGeneralCategories[page]);
                const std::string name = look + "-" + view()->tabText(tab).toStdString() +
                                         (general ? "-" + std::string(rawValue(allGeneralCategories[page])) : "");
                SCOPED_TRACE(name);
                pellory::testing::settle(window);
                EXPECT_EQ(pellory::testing::clippedTexts(window), std::vector<std::string>{});
                EXPECT_EQ(pellory::testing::illegibleInk(window), std::vector<std::string>{});
                pellory::testing::saveScreenshot(window, "settings-" + name);
            }
        }
    }
};

TEST_F(SettingsLooksTest, EveryPageIsLegibleInEachLookAndSize) {
    for (const auto& look : pellory::testing::looks) {
        pellory::testing::ScopedLook scoped(look, shell.appearance);
        settingsWindow->open();
        checkEveryPage(look.name);
        settingsWindow->destroyWindow();
    }
}

TEST_F(SettingsLooksTest, AnOpenWindowFollowsAnAppearanceChange) {
    settingsWindow->open();
    for (const auto appearance : {AppAppearance::light, AppAppearance::dark, AppAppearance::light}) {
        coordinator->settings()->setAppearance(appearance);
        shell.appearance.apply(appearance);
        checkEveryPage("switched-" + std::string(rawValue(appearance)));
    }
}

}  // namespace
