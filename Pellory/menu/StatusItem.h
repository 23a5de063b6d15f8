#pragma once
// The program's tray item: the label as its icon and tool tip, and the menu, rebuilt each time it
// opens and whenever the input engines or the settings change. Main thread only.
#include <QPoint>
#include <QRect>
#include <functional>
#include <memory>
#include <optional>

#include "Pellory/app/ViewEnvironment.h"
#include "Pellory/menu/MenuBarLabel.h"
#include "Pellory/menu/TopBarMenu.h"
#include "PlatformKit/dispatch/Signal.h"

class QMenu;
class QTimer;
class QWidget;
class QSystemTrayIcon;

namespace pellory {
namespace platform {
class TopBarItem;
}

class RunningAppsList;
class PointerCatchers;

class StatusItem {
public:
    // Empty actions mean the program's own: the environment's settings window opens, its shell's
    // delegate terminates, and the desktop's own settings give the panels' scheme. Opening the
    // settings always brings the environment's settings window forward after the action.
    struct Actions {
        std::function<void()> openSettings;
        std::function<void()> quit;
        std::function<platform::ColorScheme()> panelScheme;
    };

    // Registers itself with the shell's tray icon position while it exists.
    explicit StatusItem(ViewEnvironment environment, Actions actions = {});
    ~StatusItem();
    StatusItem(const StatusItem&) = delete;
    StatusItem& operator=(const StatusItem&) = delete;

    // Whether the desktop has a tray to show the item in, as now known.
    static bool isSystemTrayAvailable();

    // Puts the item in the tray. The first call also installs the open-settings action.
    void show();

    // Made at once, or where the tray's watcher is followed once one runs.
    QSystemTrayIcon& trayIcon() { return *tray_; }
    bool hasTrayIcon() const { return tray_ != nullptr; }
    QMenu& menu() { return *menu_; }
    const MenuBarLabelModel& label() const { return label_; }
    platform::ColorScheme panelScheme() const { return panel_; }

    // Where the menu of size `menu` stands by a bar (Qt coordinates): in the corner of the room the
    // bars leave on `output`, against the bar's edge (the edge where the room is shrunk most, the
    // top without a bar) and at the tray's end of it (the right, or the bottom of a side bar).
    // With the pointer's place known, the menu's corner stands there instead, the menu opening
    // away from the bar's edge; either way it is kept inside the room.
    static QRect menuFrameByBar(QSize menu, const QRect& output, const QRect& room,
                                std::optional<QPoint> pointer = std::nullopt);

private:
    // Opens the menu where the platform can: at the pointer; by the bar where the compositor lets
    // a panel stand by its edges (sway, KWin); else as a floating window on Wayland.
    void openMenu();
    // The menu and its submenus as panels of their own by the bar, taking the keyboard while open.
    void placeMenuByBar();
    // Shows the menu by the bar once the pointer's place is known or no longer awaited.
    void popUpMenuByBar();
    // On Wayland the menu's size is fixed as it opens, so Qt does not resize it: fits it to what it
    // shows now and, by the bar, stands it there again.
    void fitMenu();
    void standMenuByBar();
    // What the menu shows is read afresh as it opens, in the tray or the top bar.
    void prepareToOpen();
    // Where the desktop's top bar draws the item: the label and the menu as they are now.
    void showInTopBar();
    // The tray's item, made as the tray can show it.
    void makeTray();
    void followTray();
    void refresh();
    void refreshLabel(bool force = false);
    // The panels' scheme is read again whenever the application's look or the settings portal's
    // scheme changes: a desktop switching between light and dark changes both.
    void followAppearance();
    void readPanel();
    void rebuildMenu();
    void scheduleRebuild();
    // Opens the settings and brings the window forward, trying for a while as it may not exist yet.
    std::function<void()> showSettings() const;

    ViewEnvironment environment_;
    Actions actions_;
    std::unique_ptr<QMenu> menu_;
    // Clear, over every output while the menu by the bar is open: a click anywhere else lands on
    // one, and Qt closes its open menu for a click in another of its windows.
    std::unique_ptr<PointerCatchers> menuCatcher_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    std::shared_ptr<platform::TopBarItem> topBar_;
    TopBarNumbering topBarNumbering_;
    TopBarMenu topBarMenu_;
    MenuBarLabelModel label_;
    platform::ColorScheme panel_ = platform::ColorScheme::unknown;
    bool hasLabel_ = false;
    bool hasBeenShown_ = false;
    bool rebuildPending_ = false;
    bool menuByBar_ = false;
    // The output and the room its bars leave, read as the menu opens by the bar (Qt coordinates).
    QRect menuOutput_;
    QRect menuRoom_;
    // The pointer, as it entered the catcher mapped under it; the menu opens there.
    std::optional<QPoint> menuPointer_;
    // Whether the open menu has had the keyboard: losing it to another window closes the menu.
    bool menuHadKeyboard_ = false;
    // Makes the submenus of a rebuilt menu panels before they first show.
    std::function<void()> adoptSubmenus_;
    std::shared_ptr<RunningAppsList> runningApps_;
    // Tasks queued on the main queue check it, so none runs after the item is gone.
    std::shared_ptr<StatusItem*> alive_;
    platform::ScopedConnection enginesChanged_;
    platform::ScopedConnection settingsChanged_;
    platform::ScopedConnection updatesChanged_;
    platform::ScopedConnection awakeChanged_;
    platform::ScopedConnection pomodoroChanged_;
    platform::ScopedConnection fansChanged_;
    platform::ScopedConnection fanControlChanged_;
    platform::ScopedConnection runningAppsChanged_;
    platform::ScopedConnection portalChanged_;
    platform::ScopedConnection trayWatched_;
};

}  // namespace pellory
