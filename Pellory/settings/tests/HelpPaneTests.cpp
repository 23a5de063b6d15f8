#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <string>
#include <vector>

#include "CoreKit/system/PermissionsMonitor.h"
#include "Pellory/settings/HelpPane.h"
#include "Pellory/settings/tests/SettingsFixture.h"
#include "Pellory/ui/icons/AppIconView.h"
#include "Pellory/ui/icons/Symbols.h"
#include "PlatformKit/dispatch/MainQueue.h"

using namespace pellory;

namespace {

using HelpPaneTest = settingstests::SettingsTest;

std::vector<std::string> iconsAndTitles(const std::vector<HelpTopic>& topics) {
    std::vector<std::string> shown;
    for (const auto& topic : topics) shown.push_back(std::string(topic.icon) + " " + std::string(topic.title));
    return shown;
}

TEST(HelpTopics, TheSectionsHoldTheirTopicsInOrder) {
    EXPECT_EQ(iconsAndTitles(HelpTexts::gettingStarted()),
              (std::vector<std::string>{"keyboard Adding a shortcut", "hand.draw Adding a gesture"}));
    EXPECT_EQ(iconsAndTitles(HelpTexts::troubleshooting()),
              (std::vector<std::string>{
                  "lock.shield Shortcuts do nothing",
                  "arrow.triangle.2.circlepath It worked, then stopped after an update",
                  "laptopcomputer It sleeps anyway when I close the lid",
                  "hand.raised A gesture fires twice",
                  "text.cursor The selection bar doesn't appear",
                  "folder Open in File Manager isn't on the selection bar",
                  "sparkles Ask AI and Translate — keys",
                  "fan The system asked to allow Pellory's fan helper",
                  "rectangle.on.rectangle A window won't move",
              }));
    for (const auto* topics : {&HelpTexts::gettingStarted(), &HelpTexts::troubleshooting()})
        for (const auto& topic : *topics) EXPECT_TRUE(Symbols::isKnown(topic.icon)) << topic.icon;
    ASSERT_EQ(HelpTexts::notes().size(), 4u);
    EXPECT_TRUE(HelpTexts::notes().front().starts_with("Pellory is distributed outside sandboxed app stores"));
    EXPECT_TRUE(HelpTexts::notes().back().ends_with("is a browsing history."));

    // A terminal publishes no selection, yet its highlight brings the bar where the primary
    // selection is read: the topic says where, never that terminals show no bar.
    const std::string_view bar = HelpTexts::troubleshooting()[4].detail;
    EXPECT_NE(bar.find("primary selection"), std::string_view::npos) << bar;
    EXPECT_NE(bar.find("on X11 and on GNOME, KDE Plasma and wlroots-based Wayland desktops"), std::string_view::npos)
        << bar;
    EXPECT_EQ(bar.find("so those show no bar"), std::string_view::npos) << bar;

    const std::string_view ai = HelpTexts::troubleshooting()[6].detail;
    const auto gap = ai.find("\n\n");
    ASSERT_NE(gap, std::string_view::npos);
    EXPECT_TRUE(ai.substr(0, gap).ends_with("the key to its log."));
    EXPECT_TRUE(ai.substr(gap + 2).starts_with("No provider works without a key on this computer"));
    EXPECT_EQ(ai.find('\n', gap + 2), std::string_view::npos) << "two paragraphs, nothing more";
}

TEST(HelpDetail, MarkersBecomeEmphasisAndEverythingElseStaysText) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"Bindings tab → **Keyboard** → **+**.", "Bindings tab → <b>Keyboard</b> → <b>+</b>."},
        {"blocks the *idle* sleep", "blocks the <i>idle</i> sleep"},
        {"`systemd-inhibit --what=idle` cannot either", "<code>systemd-inhibit --what=idle</code> cannot either"},
        {"to `ignore` in", "to <code>ignore</code> in"},
        {"starting with **~/**, written as a **file://** address",
         "starting with <b>~/</b>, written as a <b>file://</b> address"},
        {"**Only when I ask for it** waits for *Show selection bar*",
         "<b>Only when I ask for it</b> waits for <i>Show selection bar</i>"},
        {"one.\n\nTwo", "one.<br><br>Two"},
        {"a <b> & \"c\"", "a &lt;b&gt; &amp; &quot;c&quot;"},
        {"5 * 3 and a lone ` tick", "5 * 3 and a lone ` tick"},
        {"`**not bold**`", "<code>**not bold**</code>"},
    };
    for (const auto& [detail, html] : cases) EXPECT_EQ(helpDetailHtml(detail), html) << detail;
    for (const auto& topic : HelpTexts::troubleshooting()) {
        const std::string html = helpDetailHtml(topic.detail);
        EXPECT_EQ(html.find("**"), std::string::npos) << topic.title;
        EXPECT_EQ(html.find('`'), std::string::npos) << topic.title;
    }
}

// On X11 the keyboard and mouse come through the X server: the help names no input device to set up.
TEST_F(HelpPaneTest, ShortcutsTroubleIsToldInTheWordsOfTheSessionsInputRoute) {
    const auto shownText = [&] {
        HelpPane pane(environment);
        main.runUntilIdle();
        std::string all;
        for (auto* label : pane.findChildren<QLabel*>()) all += label->text().toStdString() + "\n";
        return all;
    };
    EXPECT_NE(shownText().find("/dev/uinput"), std::string::npos);
    sim.permissions().setInputRoute(platform::InputRoute::x11);
    environment.permissions->refresh();
    readPermissions();
    const std::string x11 = shownText();
    EXPECT_EQ(x11.find("/dev/uinput"), std::string::npos);
    EXPECT_EQ(x11.find("group “input”"), std::string::npos);
    EXPECT_NE(x11.find("XInput 2 and XTEST"), std::string::npos);
}

TEST_F(HelpPaneTest, ThePaneShowsTheVersionAndFollowsTheIconStyle) {
    HelpPane pane(environment);
    pane.show();
    EXPECT_EQ(find<QLabel>(&pane, "help-version")->text(), "Version 0.0.0 (0)") << "the bundle has no version entries";
    EXPECT_EQ(find<QLabel>(&pane, "help-name")->text(), "Pellory");
    EXPECT_EQ(find<QLabel>(&pane, "help-tagline")->text(),
              "Global shortcuts, trackpad gestures and a keep-awake service for Linux.");

    pane.hide();
    sim.bundle().info["CFBundleShortVersionString"] = platform::PropertyValue("2.1");
    sim.bundle().info["CFBundleVersion"] = platform::PropertyValue("45");
    pane.show();
    EXPECT_EQ(find<QLabel>(&pane, "help-version")->text(), "Version 2.1 (45)");

    auto* icon = find<AppIconView>(&pane, "help-app-icon");
    EXPECT_EQ(icon->style(), environment.settings->menuBarIconStyle());
    environment.settings->setMenuBarIconStyle(MenuBarIconStyle::command);
    EXPECT_EQ(icon->style(), MenuBarIconStyle::command);

    main.runUntilIdle();
    const auto rows = pane.findChildren<QWidget*>(QRegularExpression("^help-topic-(?!title$|detail$)"));
    ASSERT_EQ(rows.size(), 11);
    auto* detail = find<QWidget>(&pane, "help-topic-Adding a shortcut")->findChild<QLabel*>("help-topic-detail");
    EXPECT_EQ(detail->textFormat(), Qt::RichText);
    EXPECT_EQ(detail->text().toStdString(), helpDetailHtml(HelpTexts::gettingStarted().front().detail));
}

// Each topic and note is a wrapped text laid out on its own: the pane shows who the program is at
// once and adds them one a turn, each in its place, so no turn lays out the whole tab.
TEST_F(HelpPaneTest, TheTopicsAndNotesComeOneATurnInTheirPlaces) {
    HelpPane pane(environment);
    pane.show();
    const auto names = [&](const char* section) {
        std::vector<std::string> found;
        auto* layout = find<QWidget>(&pane, section)->layout();
        for (int i = 0; i < layout->count(); ++i)
            if (auto* widget = layout->itemAt(i)->widget())
                found.push_back(widget->objectName().isEmpty() ? "caption" : widget->objectName().toStdString());
        return found;
    };
    const auto piecesShown = [&] {
        return names("help-getting-started").size() + names("help-troubleshooting").size() + names("help-notes").size();
    };
    EXPECT_EQ(find<QLabel>(&pane, "help-version")->text(), "Version 0.0.0 (0)");
    EXPECT_EQ(names("help-getting-started"), std::vector<std::string>{"help-show-welcome"});
    EXPECT_EQ(piecesShown(), 1u);

    std::size_t turns = 0;
    for (auto before = piecesShown(); platform::mainQueue().drain() > 0; before = piecesShown()) {
        ++turns;
        EXPECT_LE(piecesShown(), before + 1) << "on turn " << turns;
    }
    EXPECT_EQ(piecesShown(), 1u + 11 + 4);
    EXPECT_GE(turns, 15u);

    std::vector<std::string> started;
    for (const auto& topic : HelpTexts::gettingStarted()) started.push_back("help-topic-" + std::string(topic.title));
    started.push_back("help-show-welcome");
    EXPECT_EQ(names("help-getting-started"), started);
    std::vector<std::string> trouble;
    for (const auto& topic : HelpTexts::troubleshooting()) trouble.push_back("help-topic-" + std::string(topic.title));
    EXPECT_EQ(names("help-troubleshooting"), trouble);
    EXPECT_EQ(names("help-notes"), std::vector<std::string>(4, "caption"));
    for (auto* row : pane.findChildren<QWidget*>(QRegularExpression("^help-topic-(?!title$|detail$)")))
        EXPECT_TRUE(row->isVisible()) << row->objectName().toStdString();
}

// A pane closed before its topics came takes them with it.
TEST_F(HelpPaneTest, APaneGoneBeforeItsTopicsCameLeavesNothingBehind) {
    { HelpPane pane(environment); }
    EXPECT_NO_FATAL_FAILURE(main.runUntilIdle());
}

TEST_F(HelpPaneTest, TheWelcomeButtonShowsTheWelcomeWindowAndLeavesTheSettingAlone) {
    int shown = 0;
    coordinator->presentWelcome = [&](AppCoordinator&, bool) { ++shown; };
    environment.settings->setHasCompletedWelcome(true);
    HelpPane pane(environment);
    auto* button = find<QPushButton>(&pane, "help-show-welcome");
    EXPECT_EQ(button->text(), "Show the Welcome Screen Again");
    QTest::mouseClick(button, Qt::LeftButton);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(shown, 2);
    EXPECT_TRUE(environment.settings->hasCompletedWelcome());
}

}  // namespace
