#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ClipboardKit/ClipboardMonitor.h"
#include "CoreKit/settings/AppSettings.h"
#include "NotepadKit/Notepad.h"
#include "Pellory/everyday/NotepadWindow.h"
#include "Pellory/menu/ClipboardSection.h"
#include "Pellory/menu/MenuContent.h"
#include "Pellory/menu/NotepadSection.h"
#include "Pellory/testing/ShellTestbed.h"
#include "PlatformKit/dispatch/WorkQueue.h"

namespace pellory {
namespace {

using namespace std::chrono;

// What the menu shows, one line per row: "[header]", "-" for a separator, "(disabled)" lines,
// "*" before an entry with the pin icon, "> " before a submenu.
std::vector<std::string> clipboardRows(const QMenu& menu) {
    std::vector<std::string> found;
    for (auto* action : menu.actions()) {
        if (action->isSeparator()) {
            found.push_back("-");
            continue;
        }
        std::string row = action->text().replace(QStringLiteral("&&"), QStringLiteral("&")).toStdString();
        if (action->font().bold()) row = "[" + row + "]";
        if (!action->isEnabled()) row = "(" + row + ")";
        if (!action->icon().isNull()) row = "*" + row;
        if (action->menu()) row = "> " + row;
        found.push_back(row);
    }
    return found;
}

QAction* actionNamed(const QMenu& menu, const QString& text) {
    for (auto* action : menu.actions())
        if (action->text().replace(QStringLiteral("&&"), QStringLiteral("&")) == text) return action;
    ADD_FAILURE() << "no item " << text.toStdString();
    return nullptr;
}

class MenuSectionTest : public ::testing::Test, protected testing::ShellTestbed {
protected:
    MenuSectionTest() {
        main.clock().setNow(sys_days{2026y / 3 / 4} + 5h);
        context.openSettings = [this] { ++settingsOpened; };
    }

    // A copy is recorded once it is read, with its source, off the main thread.
    void settleSource() {
        platform::testing::waitForAllWork();
        main.runUntilIdle();
    }
    // Copies made by another program, oldest first, the first `pinned` of them pinned.
    void copy(int count, int pinned = 0, const std::string& prefix = "copy ") {
        for (int i = 0; i < count; ++i) {
            sim.pasteboard().copyText(prefix + std::to_string(i));
            main.advance(ClipboardMonitor::pollInterval);
            settleSource();
            if (i >= pinned) continue;
            const auto items = clipboard->history().items();
            for (const auto& item : items)
                if (item.text == prefix + std::to_string(i)) clipboard->setPinned(true, item);
        }
    }
    QMenu& build() {
        menu = std::make_unique<QMenu>();
        appendClipboardSection(*menu, context, clipboard, notepad, shell);
        return *menu;
    }
    QMenu& recent() { return *actionNamed(build(), QStringLiteral("Recent Copies"))->menu(); }
    QMenu& entry(QMenu& copies, const std::string& preview) {
        return *actionNamed(copies, QString::fromStdString(preview))->menu();
    }
    std::vector<std::string> texts() {
        std::vector<std::string> found;
        for (const auto& item : clipboard->history().items()) found.push_back(item.text);
        return found;
    }

    std::shared_ptr<ClipboardMonitor> clipboard = std::make_shared<ClipboardMonitor>(
        ClipboardPolicy{ClipboardPolicy::defaultExclusions(), 128000, 100, false}, true, home.path() / "support");
    std::shared_ptr<Notepad> notepad =
        std::make_shared<Notepad>(home.path() / "support" / "Notepad.txt", seconds(1), diagnostics);
    MenuContext context;
    std::unique_ptr<QMenu> menu;
    int settingsOpened = 0;
};

TEST_F(MenuSectionTest, RecentCopiesGroupsPinnedEntriesAndShowsFifteenUnpinned) {
    struct Case {
        int copies;
        int pinned;
        std::size_t pinnedEntries;
        std::size_t recentEntries;
        std::optional<std::string> showAll;
    };
    const Case cases[] = {
        {16, 0, 0, 15, "Show All (16)…"}, {18, 3, 3, 15, std::nullopt}, {19, 3, 3, 15, "Show All (19)…"},
        {2, 2, 2, 0, std::nullopt},       {4, 0, 0, 4, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.copies) + " copies, " + std::to_string(c.pinned) + " pinned");
        for (const auto& item : clipboard->history().pinned()) clipboard->setPinned(false, item);
        clipboard->clear();
        ASSERT_TRUE(clipboard->history().items().empty());
        copy(c.copies, c.pinned, "case " + std::to_string(c.copies) + " copy ");

        const auto shown = clipboardRows(recent());
        std::vector<std::string> expected;
        if (c.pinnedEntries > 0) {
            expected.push_back("([Pinned])");
            for (std::size_t i = 0; i < c.pinnedEntries; ++i) expected.push_back("pinned");
            expected.push_back("([Recent])");
        }
        for (std::size_t i = 0; i < c.recentEntries; ++i) expected.push_back("recent");
        if (c.showAll) {
            expected.push_back("-");
            expected.push_back(*c.showAll);
        }
        std::vector<std::string> kinds;
        for (const auto& row : shown) {
            if (row.starts_with("> *"))
                kinds.push_back("pinned");
            else if (row.starts_with("> "))
                kinds.push_back("recent");
            else
                kinds.push_back(row);
        }
        EXPECT_EQ(kinds, expected);
    }
}

TEST_F(MenuSectionTest, AnEmptyHistorySaysSoAndCannotBeCleared) {
    QMenu& built = build();
    EXPECT_EQ(clipboardRows(built), (std::vector<std::string>{"([Clipboard])", "> Recent Copies", "(Clear History)"}));
    EXPECT_EQ(clipboardRows(*actionNamed(built, QStringLiteral("Recent Copies"))->menu()),
              std::vector<std::string>{"(Nothing copied yet)"});
    EXPECT_EQ(actionNamed(built, QStringLiteral("Clear History"))->toolTip(), QStringLiteral("Keeps anything pinned"));
}

TEST_F(MenuSectionTest, EntriesShowTheirPreviewAndActOnTheItemWithAToast) {
    sim.pasteboard().copyText("first\tline\nsecond   line & more");
    main.advance(ClipboardMonitor::pollInterval);
    settleSource();
    copy(2);
    const std::string preview = "first line second line & more";

    QMenu& first = entry(recent(), preview);
    EXPECT_EQ(clipboardRows(first), (std::vector<std::string>{"Copy", "Pin", "Add to Note", "-", "Delete"}));
    struct Case {
        const char* item;
        const char* message;
        std::string detail;
    };
    auto choose = [&](const char* item) {
        actionNamed(entry(recent(), preview), QString::fromLatin1(item))->trigger();
        // A copy is told once the clipboard took it.
        main.runUntilIdle();
        return shell.toast.viewForTesting();
    };
    const Case cases[] = {
        {"Pin", "Pinned", "It will survive Clear History"},
        {"Unpin", "Unpinned", "It can be evicted again"},
        {"Copy", "Copied", preview},
        {"Add to Note", "Added to the note", preview},
    };
    for (const auto& c : cases) {
        auto toast = choose(c.item);
        ASSERT_TRUE(toast) << c.item;
        EXPECT_EQ(toast->message, c.message);
        EXPECT_EQ(toast->detail, c.detail);
        EXPECT_EQ(toast->kind, Toast::Kind::done);
    }
    EXPECT_EQ(texts().front(), "first\tline\nsecond   line & more") << "Copy moves the entry to the top";
    EXPECT_EQ(sim.pasteboard().string(), "first\tline\nsecond   line & more");
    EXPECT_EQ(notepad->text(), "first\tline\nsecond   line & more") << "the full text goes to the note";

    sim.pasteboard().refuseWrites(true);
    const auto refused = choose("Copy");
    EXPECT_EQ(refused->message, "Nothing was copied: the clipboard did not take it.");
    EXPECT_EQ(refused->kind, Toast::Kind::warning);
    sim.pasteboard().refuseWrites(false);

    EXPECT_EQ(choose("Delete")->message, "Deleted");
    EXPECT_EQ(texts(), (std::vector<std::string>{"copy 1", "copy 0"}));
}

TEST_F(MenuSectionTest, ClearHistoryKeepsPinnedEntriesAndSaysWhatItDid) {
    copy(3, 1);
    const std::string summary = clipboard->history().clearSummary(true);
    actionNamed(build(), QStringLiteral("Clear History"))->trigger();
    EXPECT_EQ(texts(), std::vector<std::string>{"copy 0"});
    EXPECT_EQ(shell.toast.viewForTesting()->message, summary);

    const std::string onlyPinned = clipboard->history().clearSummary(true);
    EXPECT_EQ(onlyPinned, "Kept 1 pinned, nothing else to clear");
    QAction* clear = actionNamed(build(), QStringLiteral("Clear History"));
    EXPECT_TRUE(clear->isEnabled()) << "pinned items count";
    clear->trigger();
    EXPECT_EQ(shell.toast.viewForTesting()->message, onlyPinned);
}

TEST_F(MenuSectionTest, ShowAllOpensSettingsOrNotesThatItCannotYet) {
    copy(16);
    actionNamed(recent(), QStringLiteral("Show All (16)…"))->trigger();
    EXPECT_EQ(settingsOpened, 1);
    context.openSettings = nullptr;
    actionNamed(recent(), QStringLiteral("Show All (16)…"))->trigger();
    EXPECT_NE(notes().find("[window] asked to open Settings before the menu bar was ready"), std::string::npos);
}

TEST_F(MenuSectionTest, TheNotepadItemFollowsTheNoteInBothPresentations) {
    auto defaults = std::make_shared<platform::Defaults>(defaultsDomain);
    auto settings = std::make_shared<AppSettings>(defaults, diagnostics);
    auto window = std::make_shared<NotepadWindow>(notepad, settings, defaults, shell);
    for (auto presentation : allNotepadPresentations) {
        SCOPED_TRACE(std::string(rawValue(presentation)));
        settings->setNotepadPresentation(presentation);
        auto item = [&] {
            menu = std::make_unique<QMenu>();
            appendNotepadSection(*menu, context, window);
            EXPECT_EQ(clipboardRows(*menu).front(), "([Notepad])");
            return menu->actions().back();
        };
        QAction* open = item();
        EXPECT_EQ(open->text(), QStringLiteral("Open Notepad"));
        open->trigger();
        EXPECT_TRUE(window->isVisible());
        QAction* close = item();
        EXPECT_EQ(close->text(), QStringLiteral("Close Notepad"));
        close->trigger();
        EXPECT_FALSE(window->isVisible());
    }
    window.reset();
    main.runUntilIdle();
}

}  // namespace
}  // namespace pellory
