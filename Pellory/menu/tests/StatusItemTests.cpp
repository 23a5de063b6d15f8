#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QKeySequence>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ActionKit/ActionRunner.h"
#include "ActionKit/WindowSnapper.h"
#include "AwakeKit/AwakeController.h"
#include "ClipboardKit/ClipboardMonitor.h"
#include "CoreKit/bindings/MappingStore.h"
#include "CoreKit/logs/DiagnosticLog.h"
#include "CoreKit/settings/AppSettings.h"
#include "CoreKit/settings/MenuBarLayout.h"
#include "Pellory/app/AppCoordinator.h"
#include "Pellory/app/AppDelegate.h"
#include "Pellory/app/InputEngines.h"
#include "Pellory/app/UpdateController.h"
#include "Pellory/menu/MenuContent.h"
#include "Pellory/menu/StatusItem.h"
#include "Pellory/menu/TopBarMenu.h"
#include "Pellory/testing/ShellTestbed.h"
#include "Pellory/testing/ViewInspection.h"
#include "PlatformKit/defaults/Defaults.h"
#include "PlatformKit/desktop/SimPortalColorScheme.h"
#include "PlatformKit/desktop/TopBarItem.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/testing/CapturingLogSink.h"
#include "PlatformKit/testing/ManualWork.h"
#include "PlatformKit/testing/ScopedEnvironment.h"
#include "PlatformKit/testing/SimPlatform.h"
#include "PlatformKit/testing/TemporaryHome.h"
#include "PlatformKit/updates/SimPackageUpdates.h"
#include "PomodoroKit/PomodoroController.h"

using namespace pellory;
using Rows = std::vector<std::string>;

namespace {

platform::Rect rect(double x, double y, double width, double height) { return {{x, y}, {width, height}}; }

std::string displayed(const QAction& action) {
    return action.text().replace(QLatin1String("&&"), QLatin1String("&")).toStdString();
}

// One line per item as the user sees it: "---" a separator, "# " a group title, "~ " a line that
// cannot be chosen, "> " a submenu, "[x] "/"[ ] " a toggle with or without its check mark.
std::string row(const QAction& action) {
    if (action.isSeparator()) return "---";
    const std::string text = displayed(action);
    if (action.menu()) return "> " + text;
    if (!action.isEnabled()) return (action.font().bold() ? "# " : "~ ") + text;
    if (action.isCheckable()) return (action.isChecked() ? "[x] " : "[ ] ") + text;
    return text;
}

Rows itemRows(const QMenu& menu) {
    Rows result;
    for (const QAction* action : menu.actions()) result.push_back(row(*action));
    return result;
}

QAction* findItem(const QMenu& menu, const std::string& text) {
    for (QAction* action : menu.actions())
        if (displayed(*action) == text) return action;
    return nullptr;
}

QAction* named(const QMenu& menu, const char* objectName) {
    for (QAction* action : menu.actions())
        if (action->objectName() == QLatin1String(objectName)) return action;
    return nullptr;
}

Rows concat(std::initializer_list<Rows> parts) {
    Rows all;
    for (const Rows& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

const Rows masterOn{"[x] Shortcuts & Gestures Enabled", "---"};
const Rows snappingOn{"# Window Snapping", "[x] Window Snapping", "~ Drag a window to an edge or corner",
                      "> Snap the Active Window", "---"};
// The everyday services' sections while nothing runs and nothing was copied, the system's with
// nothing read, the network monitor while it is off, and the file manager's tweaks after them.
const Rows everyday{"# Clipboard", "> Recent Copies", "~ Clear History",
                    "---",         "# Pomodoro",      "> Start",
                    "---",         "# System",        "~ Servers: none running",
                    "---",         "# Network",       "Watch Connections",
                    "---",         "# Keep Awake",    "> Turn On",
                    "---",         "# File Manager",  "> File Manager",
                    "---"};
const Rows footer{"~ Pellory 2.1.0 (57)", "Settings…", "Quit Pellory"};

class StatusItemTest : public ::testing::Test, protected pellory::testing::ShellTestbed {
protected:
    StatusItemTest() {
        sim.world().addScreen(rect(0, 0, 1440, 900), rect(0, 0, 1440, 875));
        sim.world().setFrontmost(editor.pid());
        sim.bundle().info["CFBundleName"] = "Pellory";
        sim.bundle().info["CFBundleShortVersionString"] = "2.1.0";
        sim.bundle().info["CFBundleVersion"] = "57";
        MappingStore(mappingsFile, diagnostics).replaceAll({});
    }
    ~StatusItemTest() override {
        item.reset();
        coordinator.reset();
    }

    void launch() {
        // A machine with nothing to read, so the System section shows only its title.
        const auto nothing = home.path() / "no-machine";
        coordinator = AppCoordinator::create({.defaults = std::make_shared<platform::Defaults>(defaultsDomain),
                                              .diagnostics = diagnostics,
                                              .toast = shell.toast,
                                              .mappingsFile = mappingsFile,
                                              .systemVersion = "6.1",
                                              .systemSources = {nothing, nothing}});
        coordinator->start();
        answerTapStarts();
        item = std::make_unique<StatusItem>(
            environmentOf(coordinator),
            StatusItem::Actions{[this] { ++settingsOpened; }, [this] { ++quits; }, [this] { return panel; }});
    }
    // What the menu shows when the user opens it.
    Rows opened() {
        Q_EMIT item->menu().aboutToShow();
        return itemRows(item->menu());
    }
    // What the menu holds once pending changes have been applied, without opening it.
    Rows current() {
        main.runUntilIdle();
        return itemRows(item->menu());
    }
    QMenu& snapMenu() {
        QAction* action = findItem(item->menu(), "Snap the Active Window");
        EXPECT_NE(action, nullptr);
        return *action->menu();
    }
    void setLayout(const std::vector<MenuBarItem>& items) { coordinator->settings()->setMenuBarItems(items); }

    platform::SimWorld::App editor = sim.world().addApp("com.example.editor", "Editor");
    platform::WindowIdentifier window = editor.addWindow(rect(100, 100, 800, 600));
    std::shared_ptr<AppCoordinator> coordinator;
    std::unique_ptr<StatusItem> item;
    int settingsOpened = 0;
    int quits = 0;
    platform::ColorScheme panel = platform::ColorScheme::dark;
};

TEST_F(StatusItemTest, WithTheEnginesRunningTheMenuShowsTheSwitchSnappingAndTheFooter) {
    launch();
    // The default layout names every section; those without a service are left out.
    EXPECT_EQ(opened(), concat({masterOn, snappingOn, everyday, footer}));
    EXPECT_EQ(itemRows(snapMenu()), (Rows{"Left Half", "Right Half", "Maximize", "Bottom Half", "Top Left Quarter",
                                          "Top Right Quarter", "Bottom Left Quarter", "Bottom Right Quarter"}));
}

TEST_F(StatusItemTest, AnEngineErrorShowsWarningLinesButNotTheHotkeyError) {
    withholdPermission();
    launch();
    ASSERT_TRUE(coordinator->inputEngines()->engineError());
    ASSERT_TRUE(coordinator->inputEngines()->snapError());
    Rows shown = opened();
    // Snapping that could not start is not ticked: its line says it is off and why, a long
    // sentence the menu wraps onto rows, every word kept, and keeps whole in the tool tip.
    const std::string snapLine =
        "\u26A0\uFE0E Window snapping is unavailable: it could not start. " + *coordinator->inputEngines()->snapError();
    QAction* snapWarning = item->menu().actions().at(5);
    EXPECT_EQ(snapWarning->toolTip().toStdString(), snapLine);
    EXPECT_TRUE(item->menu().toolTipsVisible());
    std::size_t end = 5;
    std::string joined;
    for (; end < shown.size() && shown[end].starts_with("~ "); ++end)
        joined += (joined.empty() ? "" : " ") + shown[end].substr(2);
    EXPECT_GT(end, 6u) << "the reason stands on one row";
    EXPECT_EQ(joined, snapLine);
    shown.erase(shown.begin() + 6, shown.begin() + static_cast<std::ptrdiff_t>(end));
    ASSERT_EQ(shown.size(), 30u);
    shown[5] = "~ " + snapLine;
    EXPECT_EQ(shown,
              concat({{"[x] Shortcuts & Gestures Enabled", "~ \u26A0\uFE0E Not active — permission needed", "---",
                       "# Window Snapping", "[ ] Window Snapping", "~ " + snapLine, "> Snap the Active Window", "---"},
                      everyday,
                      footer}));

    // Choosing the clear row asks again rather than switching snapping off.
    named(item->menu(), "windowSnappingToggle")->trigger();
    answerTapStarts();
    EXPECT_TRUE(coordinator->settings()->isWindowSnappingEnabled());
    EXPECT_EQ(current()[4], "[ ] Window Snapping");
    sim.events().setPermissionGranted(true);
    named(item->menu(), "windowSnappingToggle")->trigger();
    answerTapStarts();
    EXPECT_TRUE(coordinator->inputEngines()->snapper()->isRunning());
    EXPECT_EQ(current()[4], "[x] Window Snapping");
    EXPECT_EQ(current()[5], "~ Drag a window to an edge or corner");

    // Off, the switch clears the errors and the warning goes with them.
    coordinator->inputEngines()->setEnabled(false);
    EXPECT_EQ(current()[0], "[ ] Shortcuts & Gestures Enabled");
    EXPECT_EQ(current()[1], "---");
}

TEST_F(StatusItemTest, ChoosingTheMasterSwitchFlipsTheEnginesAndTheMenuFollows) {
    launch();
    named(item->menu(), "masterToggle")->trigger();
    EXPECT_FALSE(coordinator->inputEngines()->isEnabled());
    EXPECT_FALSE(coordinator->inputEngines()->isHotkeyEngineRunning());
    EXPECT_FALSE(coordinator->inputEngines()->snapper()->isRunning());
    EXPECT_EQ(current(), concat({{"[ ] Shortcuts & Gestures Enabled", "---"}, snappingOn, everyday, footer}));
    EXPECT_EQ(item->label().opacity, MenuBarLabel::dimmedOpacity);

    named(item->menu(), "masterToggle")->trigger();
    EXPECT_TRUE(coordinator->inputEngines()->isEnabled());
    EXPECT_TRUE(coordinator->inputEngines()->isHotkeyEngineRunning());
    EXPECT_EQ(current(), concat({masterOn, snappingOn, everyday, footer}));
    EXPECT_EQ(item->label().opacity, 1.0);
}

TEST_F(StatusItemTest, SnappingOffHidesItsStatusLineButKeepsTheSubmenuWorking) {
    launch();
    named(item->menu(), "windowSnappingToggle")->trigger();
    EXPECT_FALSE(coordinator->settings()->isWindowSnappingEnabled());
    EXPECT_FALSE(coordinator->inputEngines()->snapper()->isRunning());
    EXPECT_EQ(current(), concat({masterOn,
                                 {"# Window Snapping", "[ ] Window Snapping", "> Snap the Active Window", "---"},
                                 everyday,
                                 footer}));

    findItem(snapMenu(), "Left Half")->trigger();
    coordinator->actions()->waitForWindowCommands();
    main.runUntilIdle();
    EXPECT_EQ(sim.world().windowFrame(window), rect(0, 0, 720, 875));

    named(item->menu(), "windowSnappingToggle")->trigger();
    EXPECT_TRUE(coordinator->settings()->isWindowSnappingEnabled());
    EXPECT_TRUE(coordinator->inputEngines()->snapper()->isRunning());
    EXPECT_EQ(current(), concat({masterOn, snappingOn, everyday, footer}));
}

TEST_F(StatusItemTest, TheMenuFollowsTheUsersLayout) {
    using S = MenuBarSection;
    const auto layout = [](std::vector<MenuBarItem> items) { return MenuBarLayout::normalized(items); };
    const struct {
        const char* name;
        std::vector<MenuBarItem> items;
        Rows expected;
    } cases[] = {
        {"switch hidden", layout({{S::masterToggle, false}}), concat({snappingOn, everyday, footer})},
        {"snapping first", layout({{S::windowSnapping, true}, {S::masterToggle, true}}),
         concat({snappingOn, masterOn, everyday, footer})},
        {"switch and snapping hidden", layout({{S::masterToggle, false}, {S::windowSnapping, false}}),
         concat({everyday, footer})},
        {"everything hidden",
         [] {
             auto items = MenuBarLayout::default_();
             for (auto& entry : items) entry.isEnabled = false;
             return items;
         }(),
         footer},
    };
    launch();
    for (const auto& c : cases) {
        setLayout(c.items);
        EXPECT_EQ(current(), c.expected) << c.name;
        EXPECT_EQ(opened(), c.expected) << c.name;
    }
}

TEST_F(StatusItemTest, TheUpdateItemNeedsAPackageManagerThatUpdatesThisCopy) {
    const auto tail = [this](std::size_t rows) {
        const Rows shown = opened();
        return Rows(shown.end() - static_cast<std::ptrdiff_t>(std::min(rows, shown.size())), shown.end());
    };
    launch();
    ASSERT_NE(coordinator->updates(), nullptr);
    EXPECT_EQ(tail(3), footer) << "no package manager";
    EXPECT_EQ(findItem(item->menu(), "Check for Updates…"), nullptr);
    item.reset();
    coordinator.reset();

    auto packages = std::make_shared<platform::testing::SimPackageUpdates>();
    packages->answerChecks(std::unexpected(
        platform::PackageUpdateError{platform::PackageUpdateError::Kind::notPackaged, "Not from the package."}));
    platform::installPackageUpdates(packages);
    struct Uninstall {
        ~Uninstall() { platform::installPackageUpdates(nullptr); }
    } uninstall;
    launch();
    const Rows offered{footer[0], "Check for Updates…", footer[1], footer[2]};
    EXPECT_EQ(tail(4), offered);
    platform::testing::ManualWork work({"com.veskor.pellory.updates"});
    findItem(item->menu(), "Check for Updates…")->trigger();
    main.runUntilIdle();
    EXPECT_EQ(tail(4), (Rows{footer[0], "~ Check for Updates…", footer[1], footer[2]})) << "while it checks";
    work.runAll();
    main.runUntilIdle();
    EXPECT_EQ(tail(3), footer) << "a copy not from the package";
    EXPECT_EQ(packages->checks(), 1);
}

TEST_F(StatusItemTest, TheFooterOpensSettingsAndQuits) {
    launch();
    opened();
    QAction* version = findItem(item->menu(), "Pellory 2.1.0 (57)");
    ASSERT_NE(version, nullptr);
    EXPECT_FALSE(version->isEnabled());

    QAction* settings = findItem(item->menu(), "Settings…");
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
    settings->trigger();
    EXPECT_EQ(settingsOpened, 1);
    EXPECT_EQ(quits, 0);

    QAction* quit = findItem(item->menu(), "Quit Pellory");
    ASSERT_NE(quit, nullptr);
    EXPECT_EQ(quit->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->trigger();
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(settingsOpened, 1);
}

TEST_F(StatusItemTest, TheFirstShowInstallsTheOpenSettingsActionThatOutlivesTheItem) {
    launch();
    // Before the tray item is up, a request is only noted.
    coordinator->requestSettings();
    EXPECT_EQ(settingsOpened, 0);
    EXPECT_FALSE(shell.delegate.onReopen);
    EXPECT_NE(notes().find("[window] asked to open Settings before the tray icon was ready\n"), std::string::npos);

    item->show();
    coordinator->requestSettings();
    EXPECT_EQ(settingsOpened, 1);
    ASSERT_TRUE(shell.delegate.onReopen);
    shell.delegate.onReopen();
    EXPECT_EQ(settingsOpened, 2);

    item.reset();
    coordinator->requestSettings();
    EXPECT_EQ(settingsOpened, 3);
}

TEST_F(StatusItemTest, TheLabelFollowsTheSwitchAndTheIconStyle) {
    launch();
    EXPECT_EQ(item->label().symbolName, "cursorarrow.motionlines");
    EXPECT_EQ(item->label().toolTip, "Pellory");
    EXPECT_EQ(item->trayIcon().toolTip(), "Pellory");
    EXPECT_FALSE(item->trayIcon().icon().isNull());

    coordinator->settings()->setMenuBarIconStyle(MenuBarIconStyle::command);
    EXPECT_EQ(item->label().symbolName, "keyboard");
    coordinator->settings()->setMenuBarIconStyle(MenuBarIconStyle::pellory);
    EXPECT_EQ(item->label().icon, MenuBarLabelModel::Icon::glyph);
    coordinator->inputEngines()->setEnabled(false);
    EXPECT_EQ(item->label().opacity, MenuBarLabel::dimmedOpacity);
}

// The icon fills while keep awake runs; a counting focus timer's time wins over a timed keep
// awake's, which shows while the timer is paused.
TEST_F(StatusItemTest, TheLabelShowsTheRunningTimerAndFillsWhileKeptAwake) {
    launch();
    auto& awake = *coordinator->awake();
    auto& pomodoro = *coordinator->pomodoro();
    EXPECT_FALSE(item->label().filled);
    EXPECT_EQ(item->label().timerText, std::nullopt);

    awake.start(AwakeMode::keepDisplayOn, AwakeSession::until(platform::clock()->now() + std::chrono::minutes(90)));
    settleWorkers();
    EXPECT_TRUE(item->label().filled);
    EXPECT_EQ(item->label().symbolName, "cursorarrow.motionlines.fill");
    EXPECT_EQ(item->label().timerText, "1:30:00");

    pomodoro.start();
    main.advance(platform::seconds(2));
    EXPECT_EQ(item->label().timerText, "24:58");
    EXPECT_EQ(item->label().toolTip, "Pellory\n24:58");
    pomodoro.pause();
    EXPECT_EQ(item->label().timerText, "1:29:58");

    awake.stop();
    EXPECT_FALSE(item->label().filled);
    EXPECT_EQ(item->label().timerText, std::nullopt);
}

TEST_F(StatusItemTest, ClickingTheTrayIconOpensTheRebuiltMenu) {
    launch();
    setLayout([] {
        auto items = MenuBarLayout::default_();
        for (auto& entry : items) entry.isEnabled = false;
        return items;
    }());
    // The queued rebuild has not run yet; opening the menu rebuilds it at once.
    Q_EMIT item->trayIcon().activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(item->menu().isVisible());
    EXPECT_EQ(itemRows(item->menu()), footer);
    item->menu().hide();
    main.runUntilIdle();
    EXPECT_EQ(itemRows(item->menu()), footer);
}

// Figures read as the menu opens arrive while it is open. A menu emptied while open has no
// size, so X11 unmaps it, its grab ends and it closes under the user's pointer: the rebuild puts
// the new rows in before the old ones go.
TEST_F(StatusItemTest, AChangeWhileTheMenuIsOpenRebuildsItWithoutEmptyingIt) {
    launch();
    Q_EMIT item->trayIcon().activated(QSystemTrayIcon::Trigger);
    ASSERT_TRUE(item->menu().isVisible());
    const auto submenus = item->menu().findChildren<QMenu*>(Qt::FindDirectChildrenOnly).size();
    const QPointer<QMenu> before = &snapMenu();

    class EmptiedWatcher final : public QObject {
    public:
        bool emptied = false;

    protected:
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::ActionRemoved && static_cast<QMenu*>(watched)->actions().isEmpty())
                emptied = true;
            return false;
        }
    } watcher;
    item->menu().installEventFilter(&watcher);
    named(item->menu(), "windowSnappingToggle")->trigger();
    main.runUntilIdle();
    item->menu().removeEventFilter(&watcher);

    EXPECT_FALSE(watcher.emptied);
    EXPECT_TRUE(item->menu().isVisible());
    EXPECT_EQ(itemRows(item->menu()),
              concat({masterOn,
                      {"# Window Snapping", "[ ] Window Snapping", "> Snap the Active Window", "---"},
                      everyday,
                      footer}));
    // A submenu that did not change stays; none is left behind once the menu has closed (menus
    // built aside or dropped go only while no menu is open).
    EXPECT_EQ(before.data(), &snapMenu());
    item->menu().hide();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(item->menu().findChildren<QMenu*>(Qt::FindDirectChildrenOnly).size(), submenus);
}

// The menu keeps its entries from one opening to the next: those whose state changed show it in
// place, and only a row that went is gone.
TEST_F(StatusItemTest, ReopeningTheMenuKeepsItsEntriesAndShowsWhatChanged) {
    launch();
    EXPECT_EQ(opened(), concat({masterOn, snappingOn, everyday, footer}));
    const QList<QAction*> before = item->menu().actions();
    QAction* master = named(item->menu(), "masterToggle");
    QAction* snapping = named(item->menu(), "windowSnappingToggle");
    QAction* status = findItem(item->menu(), "Drag a window to an edge or corner");
    ASSERT_NE(status, nullptr);

    coordinator->inputEngines()->setEnabled(false);
    coordinator->settings()->setWindowSnappingEnabled(false);
    main.runUntilIdle();
    EXPECT_EQ(opened(), concat({{"[ ] Shortcuts & Gestures Enabled", "---"},
                                {"# Window Snapping", "[ ] Window Snapping", "> Snap the Active Window", "---"},
                                everyday,
                                footer}));
    QList<QAction*> expected = before;
    expected.removeOne(status);
    EXPECT_EQ(item->menu().actions(), expected);
    EXPECT_EQ(named(item->menu(), "masterToggle"), master);
    EXPECT_EQ(named(item->menu(), "windowSnappingToggle"), snapping);

    // The kept switch runs for its new state.
    master->trigger();
    EXPECT_TRUE(coordinator->inputEngines()->isEnabled());
    EXPECT_EQ(opened()[0], "[x] Shortcuts & Gestures Enabled");
    EXPECT_EQ(named(item->menu(), "masterToggle"), master);
}

// Reading the running apps scans every process: the menu shows the list last read, read again
// on a worker as it opens, and the answer arrives as a rebuild of the open menu.
TEST_F(StatusItemTest, TheAppsToKeepAwakeForAreReadOnAWorkerAndArriveWhileTheMenuIsOpen) {
    launch();
    auto whileApp = [this] {
        QMenu* turnOn = named(item->menu(), "keepAwakeTurnOn")->menu();
        return itemRows(*named(*turnOn, "keepAwakeWhileApp")->menu());
    };
    EXPECT_EQ(whileApp(), Rows{"~ Checking…"});
    settleWorkers();
    EXPECT_EQ(whileApp(), Rows{"Editor"});

    sim.world().addApp("org.example.Browser", "Browser");
    Q_EMIT item->trayIcon().activated(QSystemTrayIcon::Trigger);
    ASSERT_TRUE(item->menu().isVisible());
    EXPECT_EQ(whileApp(), Rows{"Editor"});
    const QPointer<QAction> footerRow = findItem(item->menu(), "Settings…");
    settleWorkers();
    EXPECT_TRUE(item->menu().isVisible());
    EXPECT_EQ(whileApp(), (Rows{"Browser", "Editor"}));
    EXPECT_EQ(findItem(item->menu(), "Settings…"), footerRow.data()) << "rows that did not change stay";
    item->menu().hide();
}

// With the long warnings of a missing permission, in light and dark at two font sizes: the menu
// stays about as wide as its own items, and its text stands out from its background.
TEST_F(StatusItemTest, TheMenuStaysNarrowAndLegibleInEachLook) {
    withholdPermission();
    launch();
    for (const auto& look : pellory::testing::looks) {
        pellory::testing::ScopedLook scoped(look, shell.appearance);
        SCOPED_TRACE(look.name);
        QMenu& menu = item->menu();
        Q_EMIT menu.aboutToShow();
        menu.ensurePolished();
        const QFontMetrics metrics(menu.font());
        EXPECT_LE(menu.sizeHint().width(), MenuText::maximumTextWidth(menu) + 16 * metrics.averageCharWidth())
            << "the check column, the shortcuts and the margins beside the longest line";
        const QColor background = menu.palette().color(QPalette::Window);
        EXPECT_GE(
            pellory::testing::contrast(menu.palette().color(QPalette::Disabled, QPalette::WindowText), background),
            pellory::testing::legibleContrast);
        EXPECT_GE(pellory::testing::contrast(menu.palette().color(QPalette::WindowText), background), 4.5);
        menu.resize(menu.sizeHint());
        pellory::testing::saveScreenshot(&menu, std::string("menu-") + look.name);
    }
}

// The tray icon is drawn for the panel it sits on, whatever this program's own look: white on
// GNOME's dark top bar beside light windows. A change of look reads the panel again.
TEST_F(StatusItemTest, TheTrayIconIsInkedForThePanelAndRepaintedWhenTheLookChanges) {
    auto inkShown = [this] {
        const auto ink = pellory::testing::inkOf(item->trayIcon().icon().pixmap(QSize(22, 22)).toImage());
        EXPECT_TRUE(ink.has_value());
        return ink.value_or(QColor()).lightness();
    };
    shell.appearance.apply(AppAppearance::light);
    launch();
    EXPECT_EQ(item->panelScheme(), platform::ColorScheme::dark);
    EXPECT_GT(inkShown(), 200) << "white on a dark panel, though the windows are light";

    panel = platform::ColorScheme::light;
    shell.appearance.apply(AppAppearance::dark);
    EXPECT_EQ(item->panelScheme(), platform::ColorScheme::light);
    EXPECT_LT(inkShown(), 55) << "black on a light panel, though the windows are dark";

    panel = platform::ColorScheme::dark;
    Q_EMIT item->menu().aboutToShow();
    EXPECT_GT(inkShown(), 200) << "opening the menu reads the panel again";

    coordinator->inputEngines()->setEnabled(false);
    main.runUntilIdle();
    const QImage dimmed = item->trayIcon().icon().pixmap(QSize(22, 22)).toImage();
    int alpha = 0;
    for (int y = 0; y < dimmed.height(); ++y)
        for (int x = 0; x < dimmed.width(); ++x) alpha = std::max(alpha, dimmed.pixelColor(x, y).alpha());
    EXPECT_LT(alpha, 130) << "the switch off still dims the whole icon";
    shell.appearance.apply(AppAppearance::system);
}

// Reading the panel's scheme takes the settings portal's kept value, and a change the portal
// signals repaints the tray icon as it comes, without the menu opening or the look changing.
TEST_F(StatusItemTest, TheTrayIconFollowsThePortalsSchemeAsItChanges) {
    platform::testing::ScopedEnvironment desktop(
        {{"XDG_CURRENT_DESKTOP", "XFCE"}, {"XDG_CONFIG_HOME", (home.path() / "no-config").string()}});
    auto portal = std::make_shared<platform::SimPortalColorScheme>();
    const auto previous = platform::installedPortalColorScheme();
    platform::installPortalColorScheme(portal);
    portal->set(2);
    launch();
    item.reset();
    item = std::make_unique<StatusItem>(environmentOf(coordinator),
                                        StatusItem::Actions{[this] { ++settingsOpened; }, [this] { ++quits; }, {}});
    EXPECT_EQ(item->panelScheme(), platform::ColorScheme::light);
    const auto ink = [this] {
        return pellory::testing::inkOf(item->trayIcon().icon().pixmap(QSize(22, 22)).toImage())
            .value_or(QColor())
            .lightness();
    };
    EXPECT_LT(ink(), 55) << "black on a light panel";

    portal->set(1);
    EXPECT_EQ(item->panelScheme(), platform::ColorScheme::dark);
    EXPECT_GT(ink(), 200) << "white once the portal says dark";
    item.reset();
    platform::installPortalColorScheme(previous);
}

}  // namespace

namespace {

// A top bar that keeps what it was sent and chooses entries as the user would there.
class RecordingTopBar : public platform::TopBarItem {
public:
    bool shows() const override { return true; }
    void show(platform::TopBarContent content) override { sent.push_back(std::move(content)); }
    void setHandlers(Handlers handlers) override { this->handlers = std::move(handlers); }

    // The id of the last sent entry of this label; 0 when there is none.
    int idOf(const std::string& label) const {
        for (const auto& entry : sent.back().entries)
            if (entry.label == label) return entry.id;
        return 0;
    }
    const platform::TopBarEntry* entry(const std::string& label) const {
        for (const auto& each : sent.back().entries)
            if (each.label == label) return &each;
        return nullptr;
    }

    std::vector<platform::TopBarContent> sent;
    Handlers handlers;
};

class StatusItemTopBarTest : public StatusItemTest {
protected:
    StatusItemTopBarTest() { platform::installTopBarItem(topBar); }
    ~StatusItemTopBarTest() override {
        item.reset();
        platform::installTopBarItem(nullptr);
    }

    std::shared_ptr<RecordingTopBar> topBar = std::make_shared<RecordingTopBar>();
};

}  // namespace

// Where the top bar draws the item (GNOME Shell, through Pellory's extension), it is sent the
// menu's entries and the label; an entry chosen there runs in the program. An entry keeps its
// number while the menu changes around it, and a number of no entry runs nothing.
TEST_F(StatusItemTopBarTest, TheTopBarIsSentTheMenuAndLabelAndAnEntryChosenThereRunsInTheProgram) {
    launch();
    ASSERT_FALSE(topBar->sent.empty()) << "the top bar was sent nothing";
    ASSERT_TRUE(topBar->handlers.chosen && topBar->handlers.opening);
    using Kind = platform::TopBarEntry::Kind;
    const auto* master = topBar->entry("Shortcuts & Gestures Enabled");
    ASSERT_NE(master, nullptr);
    EXPECT_EQ(master->kind, Kind::check);
    EXPECT_TRUE(master->checked);
    const auto* snap = topBar->entry("Snap the Active Window");
    ASSERT_NE(snap, nullptr);
    EXPECT_EQ(snap->kind, Kind::submenu);
    const auto* leftHalf = topBar->entry("Left Half");
    ASSERT_NE(leftHalf, nullptr);
    EXPECT_EQ(leftHalf->parent, snap->id);
    const auto* version = topBar->entry("Pellory 2.1.0 (57)");
    ASSERT_NE(version, nullptr);
    EXPECT_FALSE(version->enabled);
    EXPECT_EQ(topBar->sent.back().icon, "com.veskor.pellory-gestures-symbolic");
    EXPECT_EQ(topBar->sent.back().text, "");
    EXPECT_FALSE(topBar->sent.back().dimmed);

    // The menu opening there reads it afresh, as the tray's does.
    const auto before = topBar->sent.size();
    topBar->handlers.opening();
    EXPECT_EQ(topBar->sent.size(), before + 1);

    topBar->handlers.chosen(topBar->idOf("Settings…"));
    main.runUntilIdle();
    EXPECT_EQ(settingsOpened, 1);

    // The switch chosen there turns the engines off: the label dims, the menu changes, and
    // Settings… keeps its number.
    const int settingsNumber = topBar->idOf("Settings…");
    topBar->handlers.chosen(topBar->idOf("Shortcuts & Gestures Enabled"));
    main.runUntilIdle();
    EXPECT_FALSE(coordinator->inputEngines()->isEnabled());
    EXPECT_TRUE(topBar->sent.back().dimmed);
    EXPECT_FALSE(topBar->entry("Shortcuts & Gestures Enabled")->checked);
    EXPECT_EQ(topBar->idOf("Settings…"), settingsNumber);
    topBar->handlers.chosen(settingsNumber);
    main.runUntilIdle();
    EXPECT_EQ(settingsOpened, 2);
    int unused = 1;
    for (const auto& entry : topBar->sent.back().entries) unused = std::max(unused, entry.id + 1);
    topBar->handlers.chosen(unused);
    topBar->handlers.chosen(topBar->idOf("Snap the Active Window"));
    main.runUntilIdle();
    EXPECT_EQ(settingsOpened, 2);
    EXPECT_EQ(quits, 0);

    topBar->handlers.chosen(topBar->idOf("Quit Pellory"));
    main.runUntilIdle();
    EXPECT_EQ(quits, 1);
}

// The shell unfolds a submenu in place, and one inside another only folds its parent: Recent Copies
// holds each copy as an item that copies it when chosen, and any other submenu inside a submenu
// stands as a section of its entries.
TEST_F(StatusItemTopBarTest, EachRecentCopyIsAnItemThatCopiesWhenChosen) {
    launch();
    for (const char* text : {"first copy", "second copy"}) {
        sim.pasteboard().copyText(text);
        main.advance(ClipboardMonitor::pollInterval);
        settleWorkers();
    }
    topBar->handlers.opening();
    using Kind = platform::TopBarEntry::Kind;
    for (const auto& entry : topBar->sent.back().entries) {
        if (entry.kind == Kind::submenu) {
            EXPECT_EQ(entry.parent, 0) << entry.label << " lies in a submenu";
        }
    }
    const auto* recent = topBar->entry("Recent Copies");
    const auto* first = topBar->entry("first copy");
    ASSERT_TRUE(recent && first);
    EXPECT_EQ(first->kind, Kind::item);
    EXPECT_EQ(first->parent, recent->id);
    topBar->handlers.chosen(first->id);
    settleWorkers();
    EXPECT_EQ(sim.pasteboard().string(), "first copy");
    EXPECT_EQ(coordinator->clipboard()->history().items().front().text, "first copy");

    QMenu menu;
    QMenu* outer = menu.addMenu(QStringLiteral("Outer"));
    outer->addMenu(QStringLiteral("Inner"))->addAction(QStringLiteral("Inside"));
    TopBarNumbering numbering;
    const auto sent = topBarMenu(menu, numbering).entries;
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1].kind, Kind::separator);
    EXPECT_EQ(sent[1].label, "Inner");
    EXPECT_EQ(sent[2].label, "Inside");
    EXPECT_EQ(sent[2].parent, sent[0].id) << "the inner submenu's entries stand in the outer one";
}

// By a bar the menu stands in the corner of the room the bars leave, against the bar and at the
// tray's end; Qt coordinates, a 1200x700 output at the layout's origin unless said.
TEST(StatusItemMenuByBar, StandsAgainstTheBarAtTheTraysEnd) {
    const QRect output(0, 0, 1200, 700);
    const QSize menu(260, 400);
    struct Case {
        const char* what;
        QRect output;
        QRect room;
        QSize menu;
        QRect frame;
    };
    const Case cases[] = {
        {"a bar at the top", output, QRect(0, 24, 1200, 676), menu, QRect(940, 24, 260, 400)},
        {"a bar at the bottom", output, QRect(0, 0, 1200, 670), menu, QRect(940, 270, 260, 400)},
        {"bars at both edges: the taller one holds the tray", output, QRect(0, 20, 1200, 640), menu,
         QRect(940, 260, 260, 400)},
        {"a bar on the left side", output, QRect(40, 0, 1160, 700), menu, QRect(40, 300, 260, 400)},
        {"a bar on the right side", output, QRect(0, 0, 1160, 700), menu, QRect(900, 300, 260, 400)},
        {"no bar: the top right corner", output, output, menu, QRect(940, 0, 260, 400)},
        {"a second output to the right, bar at the top", QRect(1200, 0, 1600, 900), QRect(1200, 30, 1600, 870), menu,
         QRect(2540, 30, 260, 400)},
        {"a menu taller than the room starts at its top", output, QRect(0, 0, 1200, 670), QSize(260, 900),
         QRect(940, 0, 260, 900)},
    };
    for (const auto& [what, screen, room, size, frame] : cases)
        EXPECT_EQ(StatusItem::menuFrameByBar(size, screen, room), frame) << what;
}

// With the pointer's place known, the menu's corner stands there, the menu opening away from the
// bar's edge, and is pushed back inside the room where it would leave it.
TEST(StatusItemMenuByBar, AtThePointerItsCornerStandsThereInsideTheRoom) {
    const QRect output(0, 0, 1200, 700);
    const QSize menu(260, 400);
    struct Case {
        const char* what;
        QRect output;
        QRect room;
        QSize menu;
        QPoint pointer;
        QRect frame;
    };
    const Case cases[] = {
        {"a bar at the top: below and right of the pointer", output, QRect(0, 24, 1200, 676), menu, QPoint(300, 200),
         QRect(300, 200, 260, 400)},
        {"the pointer on the bar at its tray's end: under the bar, against the right edge", output,
         QRect(0, 24, 1200, 676), menu, QPoint(1190, 10), QRect(940, 24, 260, 400)},
        {"a bar at the bottom: above the pointer", output, QRect(0, 0, 1200, 670), menu, QPoint(300, 500),
         QRect(300, 101, 260, 400)},
        {"the pointer on a bottom bar at its end: above the bar, against the right edge", output,
         QRect(0, 0, 1200, 670), menu, QPoint(1150, 690), QRect(940, 270, 260, 400)},
        {"a bar on the right side: left of the pointer", output, QRect(0, 0, 1160, 700), menu, QPoint(1000, 100),
         QRect(741, 100, 260, 400)},
        {"the pointer on a left bar near the bottom: right of the bar, inside the room", output,
         QRect(40, 0, 1160, 700), menu, QPoint(10, 650), QRect(40, 300, 260, 400)},
        {"no bar, the pointer in the bottom right corner", output, output, menu, QPoint(1100, 650),
         QRect(940, 300, 260, 400)},
        {"a menu taller than the room starts at its top", output, QRect(0, 24, 1200, 676), QSize(260, 900),
         QPoint(100, 300), QRect(100, 24, 260, 900)},
        {"a second output to the right, bar at the top", QRect(1200, 0, 1600, 900), QRect(1200, 30, 1600, 870), menu,
         QPoint(1500, 400), QRect(1500, 400, 260, 400)},
    };
    for (const auto& [what, screen, room, size, pointer, frame] : cases)
        EXPECT_EQ(StatusItem::menuFrameByBar(size, screen, room, pointer), frame) << what;
}
