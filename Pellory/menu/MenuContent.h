#pragma once
// The tray menu: the user's visible sections in their order, each followed by a separator, then
// the footer (version, update check, settings, quit). Built aside every time, then laid over the
// menu: the rows it shows stay, and those whose state changed take the new look in place.
// Main thread only.
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <string_view>

class QAction;
class QFontMetrics;
class QMenu;

namespace pellory {

class AppCoordinator;
class AppSettings;
class NotepadWindow;
class RunningAppsList;
struct Shell;

// What the sections read and call while the menu is built.
struct MenuContext {
    std::shared_ptr<AppCoordinator> coordinator;
    std::shared_ptr<AppSettings> settings;
    // Opens the settings window or brings it forward.
    std::function<void()> openSettings;
    std::function<void()> quit;
    // The shell's toast and log; null in a menu built without them.
    Shell* shell = nullptr;
    // The note's window, made on first use; empty where the scene has none.
    std::function<std::shared_ptr<NotepadWindow>()> notepadWindow;
    // Shows the vault window, made on first use; empty where the scene has none.
    std::function<void()> showVault;
    // The running applications as last read; null where the scene reads none.
    std::shared_ptr<RunningAppsList> runningApps;
    // Opens the settings where the update check answers, or brings them forward; empty where the
    // scene has no settings window.
    std::function<void()> showUpdates;
};

// Fills the menu from the context, submenus included, keeping the rows that did not change.
void buildMenu(QMenu& menu, const MenuContext& context);

namespace MenuText {

// The warning sign in its text form, then a space.
inline constexpr std::string_view warningPrefix = "\u26A0\uFE0E ";

// Status lines longer than this many average characters go on more rows, the full text in their
// tool tip.
inline constexpr int maximumTextColumns = 48;
int maximumTextWidth(const QMenu& menu);
// `text` broken between words into lines no wider than `width`; a single word wider than that is
// shortened in its middle.
QStringList wrapped(const QString& text, const QFontMetrics& metrics, int width);

// A title as the menu shows it: '&' would otherwise mark a mnemonic.
QString escaped(std::string_view text);

}  // namespace MenuText

// Small builders the sections share.
namespace MenuRows {

// Non-selectable plain text, on as many rows as it needs; answers the first.
QAction* addText(QMenu& menu, std::string_view text);
// The title line of a group.
QAction* addHeader(QMenu& menu, std::string_view title);
QAction* addItem(QMenu& menu, std::string_view title, std::function<void()> action);
// An item with a check mark while `checked`; choosing it runs `action`.
QAction* addToggle(QMenu& menu, std::string_view title, bool checked, std::function<void()> action);
QMenu* addSubmenu(QMenu& menu, std::string_view title);
// Makes `menu` show the rows of `fresh`, changing only what differs: a row equal in all it shows
// (a submenu by its title, then row by row) stays and runs the new row's action; the next shown
// row that is the same entry (same kind and name, its action one that can be handed over) stays
// too and takes the new row's text, check mark, state and action in place; the others are put
// where they belong, and the rows no longer there go last. What `fresh` keeps is for the caller
// to discard.
void reconcile(QMenu& menu, QMenu& fresh);
// Deletes a menu no longer shown (its submenus with it). Qt grabs the keyboard and pointer again
// for the open menu whenever a menu is deleted, each grab a round trip to the X server: while any
// menu is open, it goes once none is.
void discard(QMenu* gone);

}  // namespace MenuRows

}  // namespace pellory
