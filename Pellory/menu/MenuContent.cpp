#include "Pellory/menu/MenuContent.h"

#include <QAction>
#include <QFontMetrics>
#include <QKeySequence>
#include <QMenu>
#include <string>
#include <utility>

#include "CoreKit/settings/AppSettings.h"
#include "CoreKit/system/AppInfo.h"
#include "Pellory/app/AppCoordinator.h"
#include "Pellory/app/UpdateController.h"
#include "Pellory/menu/MenuSections.h"

namespace pellory {

namespace {

void appendFooter(QMenu& menu, const MenuContext& context) {
    const std::string name = AppInfo::displayName();
    MenuRows::addText(menu, name + " " + AppInfo::version() + " (" + AppInfo::build() + ")");

    // Only a build with an HTTPS feed offers the check at all.
    if (const auto& updates = context.coordinator->updates(); updates && UpdateController::isFeedConfigured()) {
        std::weak_ptr<UpdateController> weak = updates;
        QAction* check = MenuRows::addItem(menu, "Check for Updates…", [weak] {
            if (auto controller = weak.lock()) controller->checkForUpdates();
        });
        check->setEnabled(updates->canCheckForUpdates());
    }

    QAction* settings = MenuRows::addItem(menu, "Settings…", [open = context.openSettings] {
        if (open) open();
    });
    settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));

    QAction* quit = MenuRows::addItem(menu, "Quit " + name, [quit = context.quit] {
        if (quit) quit();
    });
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
}

}  // namespace

void buildMenu(QMenu& menu, const MenuContext& context) {
    // The old rows go only once the new ones are in: a menu emptied while it is open has no size,
    // so X11 unmaps it, its grab ends, and it closes under the user's pointer.
    const QList<QAction*> old = menu.actions();
    // Shortened status lines carry their full text as a tool tip.
    menu.setToolTipsVisible(true);
    for (MenuBarSection section : context.settings->visibleMenuBarSections()) {
        MenuSectionBuilder builder = menuSectionBuilder(section);
        if (!builder) continue;
        const auto before = menu.actions().size();
        builder(menu, context);
        // A section with nothing to show this time gets no separator of its own either.
        if (menu.actions().size() > before) menu.addSeparator();
    }
    appendFooter(menu, context);
    for (QAction* action : old) {
        menu.removeAction(action);
        if (action->parent() == &menu && action->associatedObjects().isEmpty()) delete action;
    }
    // Submenus are the menu's children; removing their rows leaves them alive.
    const auto shown = menu.actions();
    for (QMenu* submenu : menu.findChildren<QMenu*>(Qt::FindDirectChildrenOnly))
        if (!shown.contains(submenu->menuAction())) delete submenu;
}

namespace MenuText {

int maximumTextWidth(const QMenu& menu) { return QFontMetrics(menu.font()).averageCharWidth() * maximumTextColumns; }

QString escaped(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size())).replace(QLatin1Char('&'), QLatin1String("&&"));
}

}  // namespace MenuText

namespace MenuRows {

QAction* addText(QMenu& menu, std::string_view text) {
    const QString full = QString::fromUtf8(text.data(), qsizetype(text.size()));
    // A menu is as wide as its widest line: one long error would stretch it across the screen.
    const QFontMetrics metrics(menu.font());
    const QString shown = metrics.elidedText(full, Qt::ElideRight, MenuText::maximumTextWidth(menu));
    QAction* action = menu.addAction(QString(shown).replace(QLatin1Char('&'), QLatin1String("&&")));
    if (shown != full) action->setToolTip(full);
    action->setEnabled(false);
    return action;
}

QAction* addHeader(QMenu& menu, std::string_view title) {
    QAction* action = addText(menu, title);
    QFont font = action->font();
    font.setBold(true);
    action->setFont(font);
    return action;
}

QAction* addItem(QMenu& menu, std::string_view title, std::function<void()> action) {
    QAction* item = menu.addAction(MenuText::escaped(title));
    QObject::connect(item, &QAction::triggered, item, [action = std::move(action)] { action(); });
    return item;
}

QAction* addToggle(QMenu& menu, std::string_view title, bool checked, std::function<void()> action) {
    QAction* item = addItem(menu, title, std::move(action));
    item->setCheckable(true);
    item->setChecked(checked);
    return item;
}

QMenu* addSubmenu(QMenu& menu, std::string_view title) { return menu.addMenu(MenuText::escaped(title)); }

}  // namespace MenuRows

}  // namespace pellory
