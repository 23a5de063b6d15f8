#include <gtest/gtest.h>

#include <QAction>
#include <QFontMetrics>
#include <QMenu>
#include <string>

#include "Pellory/menu/MenuContent.h"

using namespace pellory;

namespace {

const std::string longStatus =
    "\u26A0\uFE0E Could not move the window because the window manager refused the request for a reason that "
    "it did not give, and the same happened again when the request was repeated a second time & later";

TEST(MenuRows, ALongStatusLineIsShortenedWithItsFullTextInTheToolTip) {
    QMenu menu;
    menu.setToolTipsVisible(true);
    MenuRows::addItem(menu, "Window Snapping", [] {});
    const int narrow = menu.sizeHint().width();
    QAction* line = MenuRows::addText(menu, longStatus);

    EXPECT_FALSE(line->isEnabled());
    EXPECT_TRUE(line->text().endsWith(QChar(0x2026)));
    EXPECT_EQ(line->toolTip().toStdString(), longStatus);
    EXPECT_LE(QFontMetrics(menu.font()).horizontalAdvance(line->text()), MenuText::maximumTextWidth(menu));
    // The menu grows by the shortened line at most, never by the whole text.
    EXPECT_LE(menu.sizeHint().width(), std::max(narrow, MenuText::maximumTextWidth(menu)) + 80);
    EXPECT_LT(menu.sizeHint().width(), QFontMetrics(menu.font()).horizontalAdvance(QString::fromStdString(longStatus)));
}

TEST(MenuRows, AShortStatusLineIsShownWholeAndKeepsItsAmpersand) {
    QMenu menu;
    QAction* line = MenuRows::addText(menu, "Drag a window to an edge & corner");
    EXPECT_EQ(line->text(), QStringLiteral("Drag a window to an edge && corner"));
    EXPECT_EQ(line->toolTip(), QStringLiteral("Drag a window to an edge & corner"));
}

}  // namespace
