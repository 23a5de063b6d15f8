#include "Pellory/menu/StatusItem.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPalette>
#include <QPointer>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <utility>

#include "ActionKit/ActionRunner.h"
#include "AwakeKit/AwakeController.h"
#include "CoreKit/logs/Log.h"
#include "CoreKit/settings/AppSettings.h"
#include "FanKit/FanController.h"
#include "FanKit/FanFormat.h"
#include "FanKit/FanMonitor.h"
#include "Pellory/app/AppCoordinator.h"
#include "Pellory/app/AppDelegate.h"
#include "Pellory/app/InputEngines.h"
#include "Pellory/app/Shell.h"
#include "Pellory/app/UpdateController.h"
#include "Pellory/menu/MenuContent.h"
#include "Pellory/menu/RunningAppsList.h"
#include "Pellory/settings/SettingsWindow.h"
#include "Pellory/ui/icons/MenuBarIcon.h"
#include "Pellory/ui/panels/ScreenGeometry.h"
#include "Pellory/wayland/LayerShell.h"
#include "Pellory/wayland/PointerCatcher.h"
#include "PlatformKit/desktop/DesktopAppearance.h"
#include "PlatformKit/desktop/RunningDesktop.h"
#include "PlatformKit/desktop/TopBarItem.h"
#include "PlatformKit/desktop/TrayWatcher.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/screens/Screens.h"
#include "PomodoroKit/PomodoroController.h"

namespace pellory {

StatusItem::StatusItem(ViewEnvironment environment, Actions actions)
    : environment_(std::move(environment)),
      actions_(std::move(actions)),
      menu_(std::make_unique<QMenu>()),
      runningApps_(std::make_shared<RunningAppsList>()),
      alive_(std::make_shared<StatusItem*>(this)) {
    if (!actions_.openSettings)
        actions_.openSettings = [window = environment_.settingsWindow] {
            if (window) window->open();
        };
    if (!actions_.quit) actions_.quit = [delegate = &environment_.shell->delegate] { delegate->terminate(); };
    if (!actions_.panelScheme)
        actions_.panelScheme = [] { return platform::panelColorScheme(platform::currentDesktopAppearance()); };
    panel_ = actions_.panelScheme();

    menu_->setObjectName(QStringLiteral("pellory-menu"));
    QObject::connect(menu_.get(), &QMenu::aboutToShow, menu_.get(), [this] {
        prepareToOpen();
        fitMenu();
        // A desktop may change its panels without changing this program's look.
        readPanel();
    });
    // On sway and on KDE Plasma's Wayland the menu stands by the bar as a panel of its own, never
    // laid out or placed as a window.
    if (const auto desktop = platform::runningDesktop();
        desktop.kind == platform::DesktopKind::sway || (desktop.kind == platform::DesktopKind::kde && desktop.wayland))
        menuByBar_ = LayerShell::adopt(*menu_, "pellory-menu", LayerShell::Keyboard::onDemand);
    if (menuByBar_) placeMenuByBar();

    enginesChanged_ = environment_.coordinator->inputEngines()->changed.connect([this] { refresh(); });
    settingsChanged_ = environment_.settings->changed.connect([this](AppSettings::Setting) { refresh(); });
    // The timer ticks twice a second: only the label follows it, and only when its text moved.
    awakeChanged_ = environment_.coordinator->awake()->changed.connect([this] { refreshLabel(); });
    pomodoroChanged_ = environment_.coordinator->pomodoro()->changed.connect([this] { refreshLabel(); });
    if (const auto& fans = environment_.coordinator->fans())
        fansChanged_ = fans->changed.connect([this] { refresh(); });
    if (const auto& control = environment_.coordinator->fanControl())
        fanControlChanged_ = control->changed.connect([this] { scheduleRebuild(); });
    if (const auto& updates = environment_.coordinator->updates())
        updatesChanged_ = updates->changed.connect([this] { scheduleRebuild(); });
    runningAppsChanged_ = runningApps_->changed.connect([this] { scheduleRebuild(); });
    runningApps_->refresh();

    // Where no tray shows the item, GNOME Shell's top bar draws it through Pellory's extension (a
    // tray the user added to the shell shows it once, there): its menu runs our actions.
    if (!isSystemTrayAvailable()) topBar_ = platform::topBarItem();
    if (topBar_)
        topBar_->setHandlers({.chosen =
                                  [alive = std::weak_ptr<StatusItem*>(alive_)](int id) {
                                      const auto item = alive.lock();
                                      if (!item) return;
                                      QAction* action = (*item)->topBarMenu_.action(id);
                                      Log::core().debug("The top bar's entry {public} was chosen{public}", id,
                                                        action ? "" : ", which is no longer in the menu");
                                      if (action) action->trigger();
                                  },
                              .opening =
                                  [alive = std::weak_ptr<StatusItem*>(alive_)] {
                                      if (const auto item = alive.lock()) (*item)->prepareToOpen();
                                  }});

    followAppearance();
    // Where the tray's watcher is followed, the item is made once one runs: Qt looks for it only
    // as the first item is made, and keeps that answer.
    if (const auto watcher = platform::trayWatcher()) {
        trayWatched_ = watcher->changed.connect([this] { followTray(); });
        followTray();
    } else {
        makeTray();
    }
    refreshLabel();
    rebuildMenu();
}

void StatusItem::followTray() {
    if (!tray_ && isSystemTrayAvailable()) {
        makeTray();
        refreshLabel(true);
        if (hasBeenShown_) tray_->show();
    }
}

void StatusItem::makeTray() {
    tray_ = std::make_unique<QSystemTrayIcon>();
    tray_->setContextMenu(menu_.get());
    // Some trays open the menu only on the secondary button; the primary one should open it too.
    // A tray that draws no exported menu (swaybar) asks for it with the secondary button too.
    QObject::connect(tray_.get(), &QSystemTrayIcon::activated, tray_.get(),
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::Context) return;
                         // A click on the bar leaves the keyboard with the menu: the item's own
                         // click closes it as it opened it.
                         if (!menu_->isVisible())
                             openMenu();
                         else if (menuByBar_)
                             menu_->hide();
                     });
    environment_.shell->menuBarIcon.setStatusItem(tray_.get());
}

void StatusItem::prepareToOpen() {
    environment_.coordinator->actions()->noteMenuOpening();
    // The figures the menu shows are read afresh each time it opens; they arrive as changes.
    environment_.coordinator->monitor()->refresh();
    if (const auto& fans = environment_.coordinator->fans()) fans->refresh();
    if (const auto& control = environment_.coordinator->fanControl()) control->refresh();
    runningApps_->refresh();
    rebuildMenu();
}

void StatusItem::showInTopBar() {
    if (!topBar_ || !hasLabel_) return;
    topBarMenu_ = topBarMenu(*menu_, topBarNumbering_);
    topBar_->show(topBarContent(label_, topBarMenu_));
}

namespace {

// Hears each watched menu show, once Qt has given it its size and its place; and closes the menu
// by the bar on Escape as the key is first offered to it: once a submenu has closed, Qt's menu
// hears of the key no further there.
class ShowWatcher final : public QObject {
public:
    ShowWatcher(QMenu& menu, std::function<void(QWidget&)> shown)
        : QObject(&menu), menu_(&menu), shown_(std::move(shown)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && watched->isWidgetType()) shown_(*static_cast<QWidget*>(watched));
        if (watched == menu_ && event->type() == QEvent::ShortcutOverride &&
            static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && QApplication::activePopupWidget() == menu_) {
            event->accept();
            QMetaObject::invokeMethod(
                menu_,
                [menu = QPointer<QMenu>(menu_)] {
                    if (menu) menu->hide();
                },
                Qt::QueuedConnection);
            return true;
        }
        return false;
    }

private:
    QMenu* menu_;
    std::function<void(QWidget&)> shown_;
};

class AppearanceWatcher final : public QObject {
public:
    AppearanceWatcher(QObject* parent, std::function<void()> changed) : QObject(parent), changed_(std::move(changed)) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::ApplicationPaletteChange) changed_();
        return false;
    }

private:
    std::function<void()> changed_;
};

}  // namespace

// The menu is a widget, so it hears of every change of the application's palette. The portal's
// value is kept by its watcher, so reading it here never waits for the bus.
void StatusItem::followAppearance() {
    menu_->installEventFilter(new AppearanceWatcher(menu_.get(), [this] {
        panel_ = actions_.panelScheme();
        refreshLabel(true);
    }));
    if (const auto portal = platform::installedPortalColorScheme())
        portalChanged_ = portal->changed.connect([this] { readPanel(); });
}

void StatusItem::readPanel() {
    if (const auto panel = actions_.panelScheme(); panel != panel_) {
        panel_ = panel;
        refreshLabel(true);
    }
}

StatusItem::~StatusItem() { environment_.shell->menuBarIcon.setStatusItem(nullptr); }

void StatusItem::openMenu() {
    if (QGuiApplication::platformName() != QStringLiteral("wayland")) {
        menu_->popup(QCursor::pos());
        return;
    }
    if (menuByBar_) {
        // A second click meanwhile closes.
        if (menuCatcher_->isCatching()) {
            menuCatcher_->stop();
            return;
        }
        // The output of the focused window, unless the pointer is found on another; each one's
        // frame and room (what the panels leave) are the desktop model's, read without asking the
        // compositor.
        const QScreen* primary = QGuiApplication::primaryScreen();
        menuOutput_ = primary != nullptr ? primary->geometry() : QRect();
        menuRoom_ = menuOutput_;
        if (const auto screen = platform::screens()->mainScreen()) {
            menuOutput_ = ScreenGeometry::toQt(screen->frame).toRect();
            menuRoom_ = ScreenGeometry::toQt(screen->visibleFrame).toRect();
        }
        auto outputs = PointerCatchers::desktopOutputs();
        if (outputs.empty()) outputs.push_back({menuOutput_, menuRoom_});
        // The item is not told where it was clicked, nor on which output's bar; the compositor
        // tells the catcher mapped under the pointer where the pointer enters it. Bounded for a
        // compositor that never places them.
        menuCatcher_->catchPointer(
            outputs, std::chrono::milliseconds(250), std::chrono::seconds(1),
            [this](std::optional<PointerCatchers::Entry> entry) {
                menuPointer_ = entry ? std::optional(entry->at) : std::nullopt;
                if (entry) {
                    menuOutput_ = entry->output.frame;
                    menuRoom_ = entry->output.room;
                    Log::core().debug("The pointer entered the tray menu's catcher at {public},{public}",
                                      entry->at.x(), entry->at.y());
                }
                if (menuRoom_.isEmpty()) menuRoom_ = menuOutput_;
                popUpMenuByBar();
            });
        return;
    }
    // A Wayland popup needs a window of ours under the pointer; the tray's is the host's. Shown
    // alone the menu becomes a window, which a tiling compositor would lay out beside the others:
    // one of a fixed size (set as it is built) is one it floats, as a dialog.
    menu_->popup(QPoint());
}

void StatusItem::popUpMenuByBar() {
    // Given that output's screen before it is built, as the menu lays out its columns for the
    // screen's height.
    if (QScreen* screen = QGuiApplication::screenAt(menuRoom_.center())) menu_->setScreen(screen);
    menu_->popup(menuRoom_.topLeft());
}

// A Wayland popup needs a parent window that is Qt's own toplevel; a layer panel is not one. So
// each submenu is a panel too, placed where Qt puts it beside its parent, and the keys reach it
// through the menu that has the keyboard, as Qt hands them to the open popup.
void StatusItem::placeMenuByBar() {
    menuCatcher_ = std::make_unique<PointerCatchers>("pellory-menu-catcher", LayerShell::Layer::top);
    auto* watcher = new ShowWatcher(*menu_, [this](QWidget& shown) {
        if (&shown == menu_.get()) return standMenuByBar();
        const QScreen* screen = shown.screen();
        LayerShell::place(shown,
                          LayerShell::at(shown.geometry(), screen != nullptr ? screen->geometry() : menuOutput_, true));
    });
    menu_->installEventFilter(watcher);
    adoptSubmenus_ = [this, watcher] {
        for (QMenu* submenu : menu_->findChildren<QMenu*>()) {
            LayerShell::adopt(*submenu, "pellory-submenu", LayerShell::Keyboard::none);
            submenu->installEventFilter(watcher);
        }
    };
    // The menu closes too when the keyboard it had goes to another window.
    QObject::connect(menu_.get(), &QMenu::aboutToHide, menu_.get(), [this] {
        menuHadKeyboard_ = false;
        menuCatcher_->stop();
        Log::core().debug("The tray menu closed");
    });
    QObject::connect(qGuiApp, &QGuiApplication::focusWindowChanged, menu_.get(), [this](QWindow* focus) {
        if (!menu_->isVisible()) return;
        if (focus != nullptr && focus == menu_->windowHandle()) {
            if (!std::exchange(menuHadKeyboard_, true)) Log::core().debug("The tray menu has the keyboard");
            return;
        }
        if (focus != nullptr)
            for (const QMenu* submenu : menu_->findChildren<QMenu*>())
                if (focus == submenu->windowHandle()) return;
        if (menuHadKeyboard_) menu_->hide();
    });
}

void StatusItem::fitMenu() {
    if (QGuiApplication::platformName() != QStringLiteral("wayland")) return;
    menu_->setMinimumSize(0, 0);
    menu_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    // QMenu keeps the rows it laid out to the width it was held to; a font change is what makes it
    // lay them out again.
    QEvent relayout(QEvent::FontChange);
    QCoreApplication::sendEvent(menu_.get(), &relayout);
    menu_->setFixedSize(menu_->sizeHint());
}

void StatusItem::standMenuByBar() {
    const QRect frame = menuFrameByBar(menu_->size(), menuOutput_, menuRoom_, menuPointer_);
    menu_->move(frame.topLeft());
    LayerShell::place(*menu_, LayerShell::at(frame, menuOutput_, /*overBars=*/true));
    Log::core().debug("The tray menu opened by the bar at {public},{public} ({public}x{public}), {public}", frame.x(),
                      frame.y(), frame.width(), frame.height(), menuPointer_ ? "at the pointer" : "at the bar's end");
}

QRect StatusItem::menuFrameByBar(QSize menu, const QRect& output, const QRect& room, std::optional<QPoint> pointer) {
    const int top = room.top() - output.top();
    const int bottom = output.bottom() - room.bottom();
    const int left = room.left() - output.left();
    const int right = output.right() - room.right();
    const int most = std::max({top, bottom, left, right});
    QRect frame(QPoint(), menu);
    if (pointer) {
        if (most <= 0 || top == most || (left == most && bottom != most && right != most))
            frame.moveTopLeft(*pointer);
        else if (bottom == most)
            frame.moveBottomLeft(*pointer);
        else
            frame.moveTopRight(*pointer);
    } else if (most <= 0 || top == most)
        frame.moveTopRight(room.topRight());
    else if (bottom == most || right == most)
        frame.moveBottomRight(room.bottomRight());
    else
        frame.moveBottomLeft(room.bottomLeft());
    if (frame.right() > room.right()) frame.moveRight(room.right());
    if (frame.bottom() > room.bottom()) frame.moveBottom(room.bottom());
    // A menu larger than the room starts at its top-left corner.
    if (frame.top() < room.top()) frame.moveTop(room.top());
    if (frame.left() < room.left()) frame.moveLeft(room.left());
    return frame;
}

bool StatusItem::isSystemTrayAvailable() {
    // Qt asks the bus whether a tray's watcher runs once and keeps the answer: where the watcher is
    // followed, Qt is asked only once one is known to run.
    if (const auto watcher = platform::trayWatcher(); watcher && watcher->present() != true) return false;
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void StatusItem::show() {
    if (tray_) tray_->show();
    if (std::exchange(hasBeenShown_, true)) return;
    MenuBarLabel::installOpenSettings(*environment_.coordinator, environment_.shell->delegate, showSettings());
}

std::function<void()> StatusItem::showSettings() const {
    return [open = actions_.openSettings, window = environment_.settingsWindow] {
        if (open) open();
        if (window) window->raise(10);
    };
}

void StatusItem::refresh() {
    refreshLabel();
    scheduleRebuild();
}

void StatusItem::refreshLabel(bool force) {
    MenuBarLabelInputs inputs;
    inputs.style = environment_.settings->menuBarIconStyle();
    inputs.isEnabled = environment_.coordinator->inputEngines()->isEnabled();
    const auto& awake = *environment_.coordinator->awake();
    const auto& pomodoro = *environment_.coordinator->pomodoro();
    inputs.isAwake = awake.isActive();
    if (pomodoro.isRunning()) inputs.focusTimer = pomodoro.displayString();
    inputs.awakeRemaining = awake.remainingDisplayString();
    // The fans are sampled for the tray only while it shows one of their figures.
    if (const auto& fans = environment_.coordinator->fans()) {
        const auto readout = environment_.settings->menuBarReadout();
        fans->setAlwaysOn(readout != MenuBarReadout::off);
        inputs.readout = FanFormat::readout(readout, fans->fans(), fans->hottest());
    }
    MenuBarLabelModel label = MenuBarLabel::model(inputs);
    if (hasLabel_ && label == label_ && !force) return;
    hasLabel_ = true;
    label_ = std::move(label);
    // The ink is the panel's, not this program's look: a dark panel beside light windows is usual.
    // Where the tray draws a themed name as it is, only the pictures, inked for the panel, go out.
    const auto iconFolders = MenuBarLabel::trayRecoloursSymbolicIcons(platform::runningDesktop())
                                 ? platform::iconFolders()
                                 : std::vector<std::filesystem::path>{};
    if (tray_) {
        tray_->setIcon(MenuBarLabel::icon(label_, MenuBarLabel::ink(panel_), iconFolders, MenuBarLabel::halo(panel_)));
        tray_->setToolTip(QString::fromStdString(label_.toolTip));
    }
    showInTopBar();
}

void StatusItem::rebuildMenu() {
    rebuildPending_ = false;
    MenuContext context{environment_.coordinator, environment_.settings, showSettings(), actions_.quit,
                        environment_.shell, environment_.notepadWindow, environment_.showVault, runningApps_};
    if (environment_.settingsWindow)
        context.showUpdates = [show = context.openSettings, window = environment_.settingsWindow] {
            show();
            window->showUpdates();
        };
    buildMenu(*menu_, context);
    if (adoptSubmenus_) adoptSubmenus_();
    // A row that came or went while the menu is open (a reading that arrived) resizes it.
    if (menu_->isVisible()) {
        const QSize before = menu_->size();
        fitMenu();
        if (menuByBar_ && menu_->size() != before) standMenuByBar();
    }
    showInTopBar();
}

// Changes often arrive from an item's own action, while Qt still holds that item: the rebuild
// that would delete it waits for the next turn of the main queue.
void StatusItem::scheduleRebuild() {
    if (std::exchange(rebuildPending_, true)) return;
    platform::mainQueue().async([alive = std::weak_ptr<StatusItem*>(alive_)] {
        if (auto item = alive.lock(); item && (*item)->rebuildPending_) (*item)->rebuildMenu();
    });
}

}  // namespace pellory
