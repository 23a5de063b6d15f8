#include <gtest/gtest.h>

#include <QAction>
#include <QActionEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QKeySequence>
#include <QMenu>
#include <QPointer>
#include <string>
#include <vector>

#include "Pellory/menu/MenuContent.h"

using namespace pellory;

namespace {

const std::string longStatus =
    "\u26A0\uFE0E Could not move the window because the window manager refused the request for a reason that "
    "it did not give, and the same happened again when the request was repeated a second time & later";

// A long reason is never cut: it goes on rows no wider than the menu's text, every word kept, in
// order, and the menu grows by one such row's width at most.
TEST(MenuRows, ALongStatusLineWrapsOntoRowsWithEveryWordKept) {
    QMenu menu;
    menu.setToolTipsVisible(true);
    MenuRows::addItem(menu, "Window Snapping", [] {});
    const int narrow = menu.sizeHint().width();
    QAction* line = MenuRows::addText(menu, longStatus);

    const auto rows = menu.actions().mid(1);
    ASSERT_GT(rows.size(), 1);
    EXPECT_EQ(rows.front(), line);
    QStringList texts;
    for (QAction* row : rows) {
        EXPECT_FALSE(row->isEnabled());
        EXPECT_FALSE(row->text().contains(QChar(0x2026))) << row->text().toStdString();
        EXPECT_LE(QFontMetrics(menu.font()).horizontalAdvance(row->text()), MenuText::maximumTextWidth(menu));
        EXPECT_EQ(row->toolTip().toStdString(), longStatus);
        texts.push_back(QString(row->text()).replace(QStringLiteral("&&"), QStringLiteral("&")));
    }
    EXPECT_EQ(texts.join(QLatin1Char(' ')).toStdString(), longStatus);
    EXPECT_LE(menu.sizeHint().width(), std::max(narrow, MenuText::maximumTextWidth(menu)) + 80);

    // The reason the sway menu once cut short is read whole.
    QMenu snapping;
    const std::string reason =
        "\u26A0\uFE0E Window snapping is unavailable: it could not start. The compositor did not answer.";
    MenuRows::addText(snapping, reason);
    QStringList shown;
    for (QAction* row : snapping.actions()) shown.push_back(row->text());
    EXPECT_EQ(shown.join(QLatin1Char(' ')).toStdString(), reason);
}

TEST(MenuRows, AShortStatusLineIsShownWholeAndKeepsItsAmpersand) {
    QMenu menu;
    QAction* line = MenuRows::addText(menu, "Drag a window to an edge & corner");
    EXPECT_EQ(line->text(), QStringLiteral("Drag a window to an edge && corner"));
    EXPECT_EQ(line->toolTip(), QStringLiteral("Drag a window to an edge & corner"));
    EXPECT_EQ(menu.actions().size(), 1);
}

// Counts the rows added to and removed from the menus it watches.
class RowEvents final : public QObject {
public:
    int added = 0;
    int removed = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::ActionAdded) ++added;
        if (event->type() == QEvent::ActionRemoved) ++removed;
        return false;
    }
};

// A menu as the tray shows it, its second line saying `status`; each item records its name and
// `build` in `chosen` when chosen.
void fillTray(QMenu& menu, const std::string& status, int build, std::vector<std::string>& chosen) {
    MenuRows::addHeader(menu, "Window Snapping");
    MenuRows::addText(menu, status);
    MenuRows::addToggle(menu, "Window Snapping", true,
                        [&chosen, build] { chosen.push_back("toggle " + std::to_string(build)); });
    QMenu* zones = MenuRows::addSubmenu(menu, "Snap the Active Window");
    for (const char* zone : {"Left Half", "Right Half"})
        MenuRows::addItem(*zones, zone, [&chosen, build, zone] {
            chosen.push_back(std::string(zone) + " " + std::to_string(build));
        });
    menu.addSeparator();
    // Made without the shared builders: what it runs cannot be handed over.
    QAction* own = menu.addAction(QStringLiteral("Settings…"));
    QObject::connect(own, &QAction::triggered, own,
                     [&chosen, build] { chosen.push_back("settings " + std::to_string(build)); });
}

TEST(MenuRows, AnOpenMenuRebuiltWithOneChangedLineChangesOnlyThatRowInPlace) {
    std::vector<std::string> chosen;
    QMenu menu;
    fillTray(menu, "Drag a window to an edge", 1, chosen);
    menu.popup(QPoint(10, 10));
    ASSERT_TRUE(menu.isVisible());
    const QList<QAction*> before = menu.actions();
    QMenu* zones = before[3]->menu();
    ASSERT_NE(zones, nullptr);
    const QList<QAction*> zonesBefore = zones->actions();
    RowEvents events;
    menu.installEventFilter(&events);
    zones->installEventFilter(&events);

    QMenu fresh;
    fillTray(fresh, "Could not move the window", 2, chosen);
    MenuRows::reconcile(menu, fresh);
    const QList<QAction*> after = menu.actions();

    EXPECT_TRUE(menu.isVisible());
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after[1]->text(), QStringLiteral("Could not move the window"));
    for (int i : {0, 1, 2, 3, 4}) EXPECT_EQ(after[i], before[i]) << "row " << i;
    EXPECT_EQ(zones->actions(), zonesBefore) << "an unchanged submenu keeps its rows";
    // Only the row whose action could not be handed over.
    EXPECT_NE(after[5], before[5]);
    EXPECT_EQ(events.added, 1);
    EXPECT_EQ(events.removed, 1);

    // The rows kept run what the new build asked for; the row made elsewhere was replaced, so
    // nothing runs the old build's action.
    after[2]->trigger();
    zonesBefore[1]->trigger();
    after[5]->trigger();
    EXPECT_EQ(chosen, (std::vector<std::string>{"toggle 2", "Right Half 2", "settings 2"}));
    menu.hide();
}

// A row that shows something else stays and shows it; one that is another entry (another name,
// another kind) is replaced.
TEST(MenuRows, ARowThatChangedWhatItShowsTakesItInPlace) {
    struct Case {
        const char* what;
        void (*change)(QAction&);
        bool kept;
    };
    const Case cases[] = {
        {"text", [](QAction& row) { row.setText(QStringLiteral("Other")); }, true},
        {"tool tip", [](QAction& row) { row.setToolTip(QStringLiteral("More")); }, true},
        {"enabled", [](QAction& row) { row.setEnabled(false); }, true},
        {"check mark", [](QAction& row) { row.setChecked(false); }, true},
        {"font",
         [](QAction& row) {
             QFont font = row.font();
             font.setItalic(true);
             row.setFont(font);
         },
         true},
        {"shortcut", [](QAction& row) { row.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q)); }, true},
        {"name", [](QAction& row) { row.setObjectName(QStringLiteral("other")); }, false},
        {"not a switch", [](QAction& row) { row.setCheckable(false); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QMenu menu;
        int ran = 0;
        MenuRows::addToggle(menu, "Row", true, [] {});
        QAction* shown = menu.actions().front();
        QMenu fresh;
        QAction* built = MenuRows::addToggle(fresh, "Row", true, [&ran] { ++ran; });
        c.change(*built);
        MenuRows::reconcile(menu, fresh);
        ASSERT_EQ(menu.actions().size(), 1);
        QAction* now = menu.actions().front();
        EXPECT_EQ(now == shown, c.kept);
        EXPECT_EQ(now->text(), built->text());
        EXPECT_EQ(now->toolTip(), built->toolTip());
        EXPECT_EQ(now->isEnabled(), built->isEnabled());
        EXPECT_EQ(now->isCheckable(), built->isCheckable());
        EXPECT_EQ(now->isChecked(), built->isChecked());
        EXPECT_EQ(now->font(), built->font());
        EXPECT_EQ(now->shortcuts(), built->shortcuts());
        EXPECT_EQ(now->objectName(), built->objectName());
        now->setEnabled(true);
        now->trigger();
        EXPECT_EQ(ran, 1) << "the row runs the new build's action";
    }
}

TEST(MenuRows, RowsComeAndGoInTheirPlacesAndGoneSubmenusAreDeleted) {
    std::vector<std::string> chosen;
    QMenu menu;
    for (const char* text : {"A", "B", "C"}) MenuRows::addItem(menu, text, [] {});
    const QPointer<QMenu> gone = MenuRows::addSubmenu(menu, "Gone");
    const QList<QAction*> before = menu.actions();

    QMenu fresh;
    for (const char* text : {"A", "New", "C", "D"}) MenuRows::addItem(fresh, text, [] {});
    MenuRows::reconcile(menu, fresh);

    std::vector<std::string> texts;
    for (QAction* action : menu.actions()) texts.push_back(action->text().toStdString());
    EXPECT_EQ(texts, (std::vector<std::string>{"A", "New", "C", "D"}));
    EXPECT_EQ(menu.actions()[0], before[0]);
    EXPECT_EQ(menu.actions()[2], before[2]);
    EXPECT_FALSE(gone);
    for (QAction* action : menu.actions()) EXPECT_EQ(action->parent(), &menu);
}

// Deleting a menu while one is open has Qt grab the keyboard and pointer again for the open one,
// each grab a round trip to the X server: a menu dropped then goes once no menu is open.
TEST(MenuRows, AMenuDroppedWhileOneIsOpenGoesOnceNoneIs) {
    QMenu menu;
    MenuRows::addItem(menu, "A", [] {});
    const QPointer<QMenu> gone = MenuRows::addSubmenu(menu, "Gone");
    menu.popup(QPoint(10, 10));
    ASSERT_TRUE(menu.isVisible());

    QMenu fresh;
    MenuRows::addItem(fresh, "A", [] {});
    MenuRows::reconcile(menu, fresh);
    ASSERT_EQ(menu.actions().size(), 1);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(gone) << "deleted while the menu was open";

    menu.hide();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(gone) << "kept once no menu was open";
}

}  // namespace
