#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <QtTest/QTest>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ClipboardKit/ClipboardMonitor.h"
#include "Pellory/everyday/ClipboardPaneModel.h"
#include "Pellory/everyday/ClipboardSettingsPane.h"
#include "Pellory/testing/ShellTestbed.h"
#include "Pellory/testing/ViewInspection.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/dispatch/WorkQueue.h"

namespace pellory {
namespace {

using namespace std::chrono;
using ClipboardPaneModel::Content;

ClipboardItem itemOf(std::string text, std::optional<std::string> app = std::nullopt) {
    return ClipboardItem{
        platform::UUID::random(), std::move(text), platform::WallTime{}, std::nullopt, std::move(app), false};
}

TEST(ClipboardPaneModel, ContentFirstMatchWins) {
    struct Case {
        bool enabled, hasItems, hasResults;
        Content expected;
    };
    for (const auto& c : {Case{false, true, true, Content::off}, Case{false, false, false, Content::off},
                          Case{true, false, false, Content::empty}, Case{true, true, false, Content::noMatch},
                          Case{true, true, true, Content::listing}})
        EXPECT_EQ(ClipboardPaneModel::content(c.enabled, c.hasItems, c.hasResults), c.expected)
            << c.enabled << c.hasItems << c.hasResults;
}

TEST(ClipboardPaneModel, MetaLineNamesTheProgramOnlyWhenKnownAndLinesFromTwo) {
    const platform::WallTime now = platform::WallTime{} + hours(24 * 400);
    struct Case {
        ClipboardItem item;
        std::vector<std::string> expected;
    };
    auto aged = [&](ClipboardItem item, seconds age) {
        item.copiedAt = now - age;
        return item;
    };
    const Case cases[] = {
        {aged(itemOf("one line", "Editor"), seconds(5)), {"Editor", "now"}},
        {aged(itemOf("one line"), minutes(3)), {"3 min ago"}},
        {aged(itemOf("two\nlines", "Editor"), hours(2)), {"Editor", "2 hr ago", "2 lines"}},
        {aged(itemOf("a\nb\nc"), hours(24)), {"1 day ago", "3 lines"}},
        {aged(itemOf("later"), seconds(-30)), {"now"}},
    };
    for (const auto& c : cases) EXPECT_EQ(ClipboardPaneModel::metaParts(c.item, now), c.expected) << c.item.text;
}

TEST(ClipboardPaneModel, Texts) {
    EXPECT_EQ(ClipboardPaneModel::noMatchDescription("  zz "), "Nothing copied matches “  zz ”.");
    EXPECT_EQ(ClipboardPaneModel::footerText(std::nullopt), ClipboardPaneModel::hint);
    EXPECT_EQ(ClipboardPaneModel::footerText(std::string("Skipped: a private copy")), "Skipped: a private copy");
    EXPECT_EQ(ClipboardPaneModel::keepLastText(50), "Keep the last 50 copies");
    EXPECT_EQ(ClipboardPaneModel::exclusionsText({"KeePassXC", "Bitwarden", "KWallet Manager"}),
              "Pellory honours the markers password managers put on a private copy (KDE’s password-manager hint and "
              "the “concealed” type), and additionally ignores copies made in 3 known password apps (KeePassXC, "
              "Bitwarden and KWallet Manager) — because not all of them set a marker reliably.");
}

class ClipboardTabTest : public ::testing::Test, protected testing::ShellTestbed {
protected:
    ClipboardTabTest() {
        main.clock().setNow(sys_days{2026y / 3 / 4} + 5h);
        editor = sim.world().addApp("org.example.editor", "Editor").pid();
        sim.world().setFrontmost(editor);
    }
    ~ClipboardTabTest() override {
        delete pane;
        main.runUntilIdle();
    }

    std::shared_ptr<ClipboardMonitor> makeMonitor(bool enabled = true, int maximum = 50) {
        monitor = std::make_shared<ClipboardMonitor>(
            ClipboardPolicy{ClipboardPolicy::defaultExclusions(), 128000, maximum, false}, enabled,
            home.path() / "support");
        monitor->onChange = [this] { ++settingsChanges; };
        return monitor;
    }
    // Each text copied by another program and picked up by the next poll.
    void copy(const std::vector<std::string>& texts, const std::vector<std::string>& moreTypes = {}) {
        for (const auto& text : texts) {
            sim.pasteboard().copyText(text, moreTypes);
            main.advance(ClipboardMonitor::pollInterval);
            // Recorded once its source is known, which is asked off the main thread.
            platform::testing::waitForAllWork();
            main.runUntilIdle();
        }
    }
    void showTab() {
        pane = makeClipboardSettingsPane(monitor, nullptr);
        pane->resize(680, 760);
        pane->show();
        main.runUntilIdle();  // the sections after the first come one a turn
        testing::settle(pane);
    }
    // Our views carry no Qt type information of their own: they are found by name.
    ClipboardPane& history() {
        return *dynamic_cast<ClipboardPane*>(pane->findChild<QWidget*>(QStringLiteral("clipboardPane")));
    }
    template <class T = QWidget>
    T* child(const char* name) {
        auto* found = pane->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QListWidget& list() { return *child<QListWidget>("historyList"); }
    std::vector<std::string> listed() {
        std::vector<std::string> previews;
        for (int i = 0; i < list().count(); ++i)
            if (!list().item(i)->isHidden())
                previews.push_back(static_cast<ClipboardRow*>(list().itemWidget(list().item(i)))->item().text);
        return previews;
    }
    ClipboardRow* row(int index) { return static_cast<ClipboardRow*>(list().itemWidget(list().item(index))); }
    void search(const char* query) { child<QLineEdit>("search")->setText(QString::fromUtf8(query)); }

    platform::ProcessID editor = 0;
    std::shared_ptr<ClipboardMonitor> monitor;
    QWidget* pane = nullptr;
    int settingsChanges = 0;
};

// The first section comes with the tab, the Privacy and History sections one a turn after in their
// places, so no turn lays out the whole tab.
TEST_F(ClipboardTabTest, TheSectionsComeOneATurnInTheirPlaces) {
    makeMonitor();
    copy({"first", "second"});
    pane = makeClipboardSettingsPane(monitor, nullptr);
    pane->resize(680, 760);
    pane->show();
    auto* column = pane->findChild<QCheckBox*>("rememberToggle")->parentWidget()->parentWidget()->layout();
    const auto placed = [&] {
        std::vector<std::string> names;
        for (int i = 0; i < column->count(); ++i)
            if (QWidget* widget = column->itemAt(i)->widget()) names.push_back(widget->objectName().toStdString());
        return names;
    };
    EXPECT_EQ(placed().size(), 1u);
    EXPECT_EQ(pane->findChild<QWidget*>("historySection"), nullptr);
    std::size_t turns = 0;
    for (auto before = placed().size(); platform::mainQueue().drain() > 0; before = placed().size()) {
        ++turns;
        EXPECT_LE(placed().size(), before + 1) << "on turn " << turns;
    }
    EXPECT_GE(turns, 2u);
    EXPECT_EQ(placed(), (std::vector<std::string>{"", "privacySection", "historySection"}));
    EXPECT_TRUE(pane->findChild<QWidget*>("historySection")->isVisible());
    EXPECT_EQ(listed().size(), 2u);
}

// A tab closed before its sections came takes them with it.
TEST_F(ClipboardTabTest, ATabGoneBeforeItsSectionsCameLeavesNothingBehind) {
    makeMonitor();
    pane = makeClipboardSettingsPane(monitor, nullptr);
    delete pane;
    pane = nullptr;
    EXPECT_NO_FATAL_FAILURE(main.runUntilIdle());
}

TEST_F(ClipboardTabTest, OffStateHidesAStoredHistoryUntilTurnedOn) {
    makeMonitor();
    copy({"alpha", "beta"});
    monitor->setEnabled(false);
    showTab();
    EXPECT_EQ(history().content(), Content::off);
    EXPECT_TRUE(child("offState")->isVisible());
    EXPECT_FALSE(child("historyList")->isVisible());

    QTest::mouseClick(child<QPushButton>("turnOn"), Qt::LeftButton);
    EXPECT_TRUE(monitor->isEnabled());
    EXPECT_TRUE(child<QCheckBox>("rememberToggle")->isChecked());
    EXPECT_EQ(history().content(), Content::listing);
    EXPECT_EQ(listed(), (std::vector<std::string>{"beta", "alpha"}));
}

TEST_F(ClipboardTabTest, EmptyStateHasNoSearchFieldAndClearIsDisabled) {
    makeMonitor();
    showTab();
    EXPECT_EQ(history().content(), Content::empty);
    EXPECT_TRUE(child("emptyState")->isVisible());
    EXPECT_FALSE(child("search")->isVisible());
    EXPECT_FALSE(child("clearHistory")->isEnabled());
    copy({"first"});
    EXPECT_EQ(history().content(), Content::listing) << "a capture shows at once";
    EXPECT_TRUE(child("clearHistory")->isEnabled());
}

TEST_F(ClipboardTabTest, SearchFiltersAndQuotesAQueryThatMatchesNothing) {
    makeMonitor();
    copy({"apple pie", "banana", "Apple juice"});
    showTab();
    struct Case {
        const char* query;
        Content content;
        std::vector<std::string> listed;
        bool clearShown;
    };
    const Case cases[] = {
        {"", Content::listing, {"Apple juice", "banana", "apple pie"}, false},
        {"   ", Content::listing, {"Apple juice", "banana", "apple pie"}, true},
        {" apple ", Content::listing, {"Apple juice", "apple pie"}, true},
        {" kiwi ", Content::noMatch, {}, true},
    };
    const QPointer<ClipboardRow> firstRow = row(0);
    for (const auto& c : cases) {
        search(c.query);
        EXPECT_EQ(history().content(), c.content) << c.query;
        EXPECT_EQ(listed(), c.listed) << c.query;
        EXPECT_EQ(child("clearSearch")->isVisible(), c.clearShown) << c.query;
    }
    EXPECT_EQ(child<QLabel>("noMatchDescription")->text(), QStringLiteral("Nothing copied matches “ kiwi ”."));
    EXPECT_EQ(row(0), firstRow) << "typing a search hides rows; it does not make them again";
    QTest::mouseClick(child<QToolButton>("clearSearch"), Qt::LeftButton);
    EXPECT_EQ(history().query(), "");
    EXPECT_EQ(listed().size(), 3u);
}

// Opened to pick a copy, the history starts in its search field at once, before a turn of the
// main queue, since the user types right away: typing filters, and Enter copies the selected
// entry, else the first one shown; with nothing shown it copies nothing.
TEST_F(ClipboardTabTest, OpenedToPickACopyTheSearchHasTheFocusAndEnterCopiesTheEntry) {
    makeMonitor();
    copy({"apple pie", "banana", "Apple juice"});
    pane = makeClipboardSettingsPane(monitor, nullptr);
    dynamic_cast<ClipboardSettingsPane&>(*pane).focusSearch();
    auto* field = child<QLineEdit>("search");
    EXPECT_EQ(pane->focusWidget(), field);
    pane->resize(680, 760);
    pane->show();
    main.runUntilIdle();
    const auto enter = [&](const char* query) {
        search(query);
        QTest::keyClick(field, Qt::Key_Return);
        main.runUntilIdle();
        return sim.pasteboard().string().value_or("");
    };
    EXPECT_EQ(enter("ban"), "banana");
    EXPECT_EQ(enter("apple"), "Apple juice") << "the first shown";
    list().setCurrentRow(2);  // "apple pie", among those shown
    EXPECT_EQ(enter("apple"), "apple pie") << "the selected one";
    sim.pasteboard().copyText("unchanged");
    EXPECT_EQ(enter("kiwi"), "unchanged");
}

TEST_F(ClipboardTabTest, RowsShowTheirMetaLine) {
    makeMonitor();
    copy({"one line", "two\nlines"});
    sim.world().setFrontmost(std::nullopt);
    copy({"from nowhere"});
    main.advance(minutes(3));
    showTab();
    std::vector<std::string> metas;
    for (int i = 0; i < list().count(); ++i)
        metas.push_back(row(i)->findChild<QLabel*>(QStringLiteral("meta"))->text().toStdString());
    EXPECT_EQ(metas,
              (std::vector<std::string>{"3 min ago", "Editor      3 min ago      2 lines", "Editor      3 min ago"}));
    main.advance(minutes(2));
    EXPECT_EQ(row(0)->findChild<QLabel*>(QStringLiteral("meta"))->text(), QStringLiteral("5 min ago"))
        << "ages keep themselves current while shown";
}

TEST_F(ClipboardTabTest, PinDeleteCopyAndClearGoThroughTheMonitor) {
    makeMonitor();
    copy({"keep me", "old", "newest"});
    showTab();

    // The pin button at the head of "keep me".
    QTest::mouseClick(row(2)->findChild<QToolButton*>(QStringLiteral("pinButton")), Qt::LeftButton);
    main.runUntilIdle();
    EXPECT_EQ(listed(), (std::vector<std::string>{"keep me", "newest", "old"}));
    EXPECT_EQ(row(0)->findChild<QToolButton*>(QStringLiteral("pinButton"))->toolTip(),
              QStringLiteral("Unpin — it can be evicted again"));

    auto trigger = [&](int index, const char* title) {
        std::unique_ptr<QMenu> menu(history().makeContextMenu(row(index)->item()));
        std::vector<QString> titles;
        QAction* chosen = nullptr;
        for (auto* action : menu->actions()) {
            titles.push_back(action->text());
            if (action->text() == QString::fromLatin1(title)) chosen = action;
        }
        ASSERT_NE(chosen, nullptr) << title;
        EXPECT_EQ(titles.size(), 3u);
        chosen->trigger();
    };
    trigger(0, "Unpin");
    EXPECT_EQ(listed(), (std::vector<std::string>{"newest", "old", "keep me"}));
    trigger(1, "Delete");
    EXPECT_EQ(listed(), (std::vector<std::string>{"newest", "keep me"}));
    trigger(1, "Copy");
    EXPECT_EQ(sim.pasteboard().string(), "keep me");
    EXPECT_EQ(listed(), (std::vector<std::string>{"keep me", "newest"}));

    // A double-click on a row copies it back, too.
    const QRect second = list().visualItemRect(list().item(1));
    ASSERT_TRUE(second.isValid());
    // As the window system delivers one: a click, then the double-click.
    QTest::mouseClick(list().viewport(), Qt::LeftButton, {}, second.center());
    QTest::mouseDClick(list().viewport(), Qt::LeftButton, {}, second.center());
    main.runUntilIdle();
    EXPECT_EQ(sim.pasteboard().string(), "newest");
    EXPECT_EQ(listed(), (std::vector<std::string>{"newest", "keep me"}));

    trigger(1, "Pin");
    QTest::mouseClick(child<QPushButton>("clearHistory"), Qt::LeftButton);
    EXPECT_EQ(listed(), std::vector<std::string>{"keep me"});
    EXPECT_TRUE(child("clearHistory")->isEnabled()) << "pinned items still count";
    QTest::mouseClick(child<QPushButton>("clearHistory"), Qt::LeftButton);
    EXPECT_EQ(listed(), std::vector<std::string>{"keep me"}) << "Clear keeps pinned items";
}

TEST_F(ClipboardTabTest, ASkipReasonReplacesTheHint) {
    makeMonitor();
    copy({"visible"});
    showTab();
    EXPECT_EQ(child<QLabel>("footer")->text().toStdString(), ClipboardPaneModel::hint);
    EXPECT_FALSE(child("skipSymbol")->isVisible());
    copy({"secret"}, {"org.nspasteboard.ConcealedType"});
    ASSERT_TRUE(monitor->lastSkipReason());
    EXPECT_EQ(child<QLabel>("footer")->text().toStdString(), *monitor->lastSkipReason());
    EXPECT_TRUE(child("skipSymbol")->isVisible());
}

// A copy longer than the history keeps is not dropped without a word: the footer says how long
// it was and how long a copy may be, whole.
TEST_F(ClipboardTabTest, ACopyTooLongToKeepIsNotedInTheFooter) {
    makeMonitor();
    showTab();
    copy({std::string(150'000, 'x')});
    testing::settle(pane);
    EXPECT_TRUE(listed().empty());
    EXPECT_EQ(child<QLabel>("footer")->text().toStdString(),
              "A copy of 150,000 characters was not kept: the history keeps copies up to 128,000.");
    EXPECT_TRUE(child("skipSymbol")->isVisible());
    EXPECT_EQ(testing::clippedTexts(pane), std::vector<std::string>{});
}

TEST_F(ClipboardTabTest, ControlsWriteTheMonitorAndItsChangesReachThem) {
    makeMonitor(true, 50);
    showTab();
    auto* stepper = child<QSpinBox>("maximumItems");
    EXPECT_EQ(stepper->minimum(), 10);
    EXPECT_EQ(stepper->maximum(), 500);
    EXPECT_EQ(stepper->singleStep(), 10);
    stepper->stepUp();
    EXPECT_EQ(monitor->policy().maximumItems, 60);
    EXPECT_EQ(child<QLabel>("keepLastLabel")->text(), QStringLiteral("Keep the last 60 copies"));
    stepper->setValue(500);
    stepper->stepUp();
    EXPECT_EQ(monitor->policy().maximumItems, 500);
    stepper->setValue(10);
    stepper->stepDown();
    EXPECT_EQ(monitor->policy().maximumItems, 10);

    child<QCheckBox>("clearOnQuitToggle")->click();
    EXPECT_TRUE(monitor->policy().clearOnQuit);
    child<QCheckBox>("rememberToggle")->click();
    EXPECT_FALSE(monitor->isEnabled());
    EXPECT_EQ(settingsChanges, 5);

    auto policy = monitor->policy();
    policy.maximumItems = 120;
    monitor->setPolicy(policy);
    EXPECT_EQ(stepper->value(), 120);
    EXPECT_EQ(settingsChanges, 6) << "showing a change writes nothing back";
}

TEST_F(ClipboardTabTest, PrivacyCountsTheDefaultListWhateverThePolicyHolds) {
    monitor = std::make_shared<ClipboardMonitor>(ClipboardPolicy{{"org.example.only"}, 128000, 50, false}, true,
                                                 home.path() / "support");
    showTab();
    EXPECT_EQ(ClipboardPolicy::passwordManagers().size(), 8u);
    const auto exclusions = child<QLabel>("exclusionsText")->text();
    EXPECT_TRUE(exclusions.contains(QStringLiteral(" 8 known password apps (KeePassXC, KeePass 2, ")));
    EXPECT_TRUE(exclusions.contains(QStringLiteral("Passwords and Keys and KWallet Manager)")));
    // Every session that names a copy's app is named, never X11 alone.
    for (const auto* session : {"X11", "sway", "KDE Plasma", "GNOME"})
        EXPECT_TRUE(child<QLabel>("frontmostAppText")->text().contains(QString::fromUtf8(session))) << session;
    EXPECT_FALSE(child<QLabel>("frontmostAppText")->text().contains(QStringLiteral("only in an X11")));
}

TEST_F(ClipboardTabTest, NothingIsCutOffInAnyState) {
    makeMonitor();
    copy({"a first copy", "a much longer copy that runs on and on past the width of the row so that it is cut",
          "two\nlines"});
    copy({"secret"}, {"org.nspasteboard.ConcealedType"});
    struct State {
        const char* name;
        std::function<void()> enter;
    };
    const State states[] = {
        {"listing", [] {}},
        {"no-match", [&] { search("nothing like it"); }},
        {"off", [&] { monitor->setEnabled(false); }},
    };
    for (const auto& look : testing::looks)
        for (const auto& state : states) {
            testing::ScopedLook scoped(look, shell.appearance);
            monitor->setEnabled(true);
            showTab();
            state.enter();
            testing::settle(pane);
            const std::string name = std::string(state.name) + "-" + look.name;
            EXPECT_EQ(testing::clippedTexts(pane), std::vector<std::string>{}) << name;
            EXPECT_EQ(testing::illegibleInk(pane), std::vector<std::string>{}) << name;
            testing::saveScreenshot(pane, "clipboard-tab-" + name);
            delete pane;
            pane = nullptr;
        }
}

}  // namespace
}  // namespace pellory
