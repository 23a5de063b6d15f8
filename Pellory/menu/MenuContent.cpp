#include "Pellory/menu/MenuContent.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QIcon>
#include <QImage>
#include <QKeySequence>
#include <QMenu>
#include <QPixmap>
#include <QPointer>
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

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

    // Only a copy that the package manager updates offers the check.
    if (const auto& updates = context.coordinator->updates(); updates && updates->offersUpdates()) {
        std::weak_ptr<UpdateController> weak = updates;
        QAction* check = MenuRows::addItem(menu, "Check for Updates…", [weak, show = context.showUpdates] {
            if (auto controller = weak.lock()) controller->checkForUpdates();
            // The answer shows in the settings, which come to the user.
            if (show) show();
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
    // Built aside, then laid over the shown menu: while it is open Qt measures the whole menu again
    // for every row added or removed, so only the rows that changed may come and go.
    auto* made = new QMenu(&menu);
    QMenu& fresh = *made;
    fresh.setFont(menu.font());
    // Shortened status lines carry their full text as a tool tip.
    menu.setToolTipsVisible(true);
    fresh.setToolTipsVisible(true);
    for (MenuBarSection section : context.settings->visibleMenuBarSections()) {
        MenuSectionBuilder builder = menuSectionBuilder(section);
        if (!builder) continue;
        const auto before = fresh.actions().size();
        builder(fresh, context);
        // A section with nothing to show this time gets no separator of its own either.
        if (fresh.actions().size() > before) fresh.addSeparator();
    }
    appendFooter(fresh, context);
    MenuRows::reconcile(menu, fresh);
    MenuRows::discard(made);
}

namespace MenuText {

int maximumTextWidth(const QMenu& menu) { return QFontMetrics(menu.font()).averageCharWidth() * maximumTextColumns; }

QStringList wrapped(const QString& text, const QFontMetrics& metrics, int width) {
    // A row that fits stays as written, its spacing included.
    if (metrics.horizontalAdvance(text) <= width) return {text};
    QStringList lines;
    QString line;
    for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QString longer = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
        if (line.isEmpty() || metrics.horizontalAdvance(longer) <= width) {
            line = longer;
            continue;
        }
        lines.push_back(line);
        line = word;
    }
    lines.push_back(line);
    // A word wider than a row (a long path) is the one thing cut.
    for (QString& each : lines)
        if (metrics.horizontalAdvance(each) > width) each = metrics.elidedText(each, Qt::ElideMiddle, width);
    return lines;
}

QString escaped(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size())).replace(QLatin1Char('&'), QLatin1String("&&"));
}

}  // namespace MenuText

namespace MenuRows {

namespace {

// What a row made here runs when chosen. It sits beside the row so that a rebuild that keeps the
// row can hand it the new build's action.
class MenuRowCallback final : public QObject {
public:
    MenuRowCallback(QAction* row, std::function<void()> call) : QObject(row), call_(std::move(call)) {
        if (!call_) return;
        QObject::connect(row, &QAction::triggered, this, [this] {
            // The action may rebuild the menu and so replace this very callback.
            const auto call = call_;
            call();
        });
    }
    static MenuRowCallback* of(const QAction* row) {
        for (QObject* child : row->children())
            if (auto* callback = dynamic_cast<MenuRowCallback*>(child)) return callback;
        return nullptr;
    }
    bool hasCall() const { return bool(call_); }
    void take(MenuRowCallback& other) { call_ = std::move(other.call_); }

private:
    std::function<void()> call_;
};

bool sameIcon(const QIcon& a, const QIcon& b) {
    if (a.isNull() || b.isNull()) return a.isNull() == b.isNull();
    if (a.cacheKey() == b.cacheKey()) return true;
    // Symbols are drawn afresh for each row: the same picture is the same icon.
    return a.pixmap(QSize(16, 16)).toImage() == b.pixmap(QSize(16, 16)).toImage();
}

// Whether the shown row is the same entry as the new one, so that it can take the new one's look
// in place: the same kind (separator, submenu by its name, or row), the same name, with what it
// runs held where it can be swapped. A row in a group of exclusive choices is never taken over.
bool sameEntry(const QAction& shown, const QAction& built) {
    if (shown.isSeparator() || built.isSeparator()) return shown.isSeparator() && built.isSeparator();
    if (shown.actionGroup() || built.actionGroup()) return false;
    if (shown.objectName() != built.objectName()) return false;
    const QMenu* shownMenu = shown.menu();
    const QMenu* builtMenu = built.menu();
    if (bool(shownMenu) != bool(builtMenu)) return false;
    if (shownMenu)
        return shownMenu->objectName() == builtMenu->objectName() &&
               shownMenu->toolTipsVisible() == builtMenu->toolTipsVisible();
    // A row made elsewhere may run something that cannot be handed over; so may one whose
    // action is set on one side only.
    const auto* shownCall = MenuRowCallback::of(&shown);
    const auto* builtCall = MenuRowCallback::of(&built);
    return shownCall && builtCall && shownCall->hasCall() == builtCall->hasCall();
}

// Whether the shown row is the same entry and already shows all the new one shows. A
// submenu's rows are compared when it is laid over.
bool sameRow(const QAction& shown, const QAction& built) {
    if (!sameEntry(shown, built)) return false;
    if (shown.isSeparator()) return true;
    return shown.text() == built.text() && shown.toolTip() == built.toolTip() &&
           shown.isEnabled() == built.isEnabled() && shown.isVisible() == built.isVisible() &&
           shown.isCheckable() == built.isCheckable() && shown.isChecked() == built.isChecked() &&
           shown.font() == built.font() && shown.shortcuts() == built.shortcuts() && shown.data() == built.data() &&
           sameIcon(shown.icon(), built.icon());
}

// The shown row takes the look of the new one. Each setter changes, and so has the open menu
// measured again, only what differs.
void takeLook(QAction& shown, const QAction& built) {
    shown.setText(built.text());
    shown.setToolTip(built.toolTip());
    shown.setEnabled(built.isEnabled());
    shown.setVisible(built.isVisible());
    shown.setCheckable(built.isCheckable());
    shown.setChecked(built.isChecked());
    if (shown.font() != built.font()) shown.setFont(built.font());
    if (shown.shortcuts() != built.shortcuts()) shown.setShortcuts(built.shortcuts());
    shown.setData(built.data());
    if (!sameIcon(shown.icon(), built.icon())) shown.setIcon(built.icon());
}

// Set on a menu waiting to be deleted.
constexpr const char* discarding = "pellory-discarding";

// Deletes its menu once no menu is open: looks again a turn after the innermost open one hid or
// went, once Qt has let it go.
class DiscardOnceClosed final : public QObject {
public:
    explicit DiscardOnceClosed(QMenu* gone) : QObject(gone), gone_(gone) { watch(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == watched_ && event->type() == QEvent::Hide) lookAgain();
        return false;
    }

private:
    void watch() {
        watched_ = QApplication::activePopupWidget();
        if (!watched_) {
            gone_->deleteLater();
            return;
        }
        watched_->installEventFilter(this);
        watchedGoes_ = connect(watched_, &QObject::destroyed, this, [this] { lookAgain(); });
    }
    void lookAgain() {
        if (watched_) watched_->removeEventFilter(this);
        disconnect(watchedGoes_);
        watched_ = nullptr;
        QMetaObject::invokeMethod(
            this, [this] { watch(); }, Qt::QueuedConnection);
    }

    QMenu* gone_;
    QPointer<QWidget> watched_;
    QMetaObject::Connection watchedGoes_;
};

// Moves a row built in `from` into `to`, before `before` (at the end when null).
void moveRow(QMenu& to, QMenu& from, QAction* row, QAction* before) {
    if (row->parent() == &from) row->setParent(&to);
    // A menu is a window of its own: taken under a new parent, it keeps its window kind.
    if (QMenu* submenu = row->menu(); submenu && submenu->parent() == &from)
        submenu->setParent(&to, submenu->windowFlags());
    from.removeAction(row);
    to.insertAction(before, row);
}

}  // namespace

void reconcile(QMenu& menu, QMenu& fresh) {
    // The old rows go only once the new ones are in: a menu emptied while it is open has no size,
    // so X11 unmaps it, its grab ends, and it closes under the user's pointer.
    const QList<QAction*> old = menu.actions();
    const QList<QAction*> built = fresh.actions();
    // Each new row keeps the first equal shown row after the last one kept, so the kept rows stay
    // in their order; failing that, the next shown row when it is the same entry, which then takes
    // the new look in place (a status line that changed, a switch turned).
    std::vector<QAction*> kept(built.size(), nullptr);
    std::vector<bool> restyled(built.size(), false);
    qsizetype next = 0;
    for (qsizetype i = 0; i < built.size(); ++i) {
        for (qsizetype j = next; j < old.size(); ++j)
            if (sameRow(*old[j], *built[i])) {
                kept[i] = old[j];
                next = j + 1;
                break;
            }
        if (!kept[i] && next < old.size() && sameEntry(*old[next], *built[i])) {
            kept[i] = old[next++];
            restyled[i] = true;
        }
    }
    for (qsizetype i = 0; i < built.size(); ++i) {
        if (QAction* row = kept[i]) {
            if (restyled[i]) takeLook(*row, *built[i]);
            if (QMenu* submenu = row->menu())
                reconcile(*submenu, *built[i]->menu());
            else if (auto* call = MenuRowCallback::of(row))
                call->take(*MenuRowCallback::of(built[i]));
            continue;
        }
        // Before the next row kept, or after everything when none follows.
        QAction* before = nullptr;
        for (qsizetype k = i + 1; k < built.size() && !before; ++k) before = kept[k];
        moveRow(menu, fresh, built[i], before);
    }
    for (QAction* action : old) {
        if (std::find(kept.begin(), kept.end(), action) != kept.end()) continue;
        menu.removeAction(action);
        if (action->parent() == &menu && action->associatedObjects().isEmpty()) delete action;
    }
    // Submenus are the menu's children; removing their rows leaves them alive.
    const auto shown = menu.actions();
    for (QMenu* submenu : menu.findChildren<QMenu*>(Qt::FindDirectChildrenOnly))
        if (submenu != &fresh && !shown.contains(submenu->menuAction())) discard(submenu);
}

void discard(QMenu* gone) {
    if (!gone) return;
    // One the user still has open closes with its row.
    if (gone->isVisible()) gone->hide();
    if (!QApplication::activePopupWidget()) {
        delete gone;
        return;
    }
    // Already waiting: a menu dropped again by a later rebuild.
    if (gone->property(discarding).toBool()) return;
    gone->setProperty(discarding, true);
    new DiscardOnceClosed(gone);
}

QAction* addText(QMenu& menu, std::string_view text) {
    const QString full = QString::fromUtf8(text.data(), qsizetype(text.size()));
    // A menu is as wide as its widest line: one long error would stretch it across the screen, and
    // cut short it would lose its reason. It goes on as many rows as it needs.
    const auto lines = MenuText::wrapped(full, QFontMetrics(menu.font()), MenuText::maximumTextWidth(menu));
    QAction* first = nullptr;
    for (const QString& line : lines) {
        QAction* action = menu.addAction(QString(line).replace(QLatin1Char('&'), QLatin1String("&&")));
        new MenuRowCallback(action, {});
        if (lines.size() > 1) action->setToolTip(full);
        action->setEnabled(false);
        if (!first) first = action;
    }
    return first;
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
    new MenuRowCallback(item, std::move(action));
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
