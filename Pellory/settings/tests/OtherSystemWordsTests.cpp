#include <gtest/gtest.h>

#include <QMenu>
#include <QTabWidget>
#include <string>
#include <vector>

#include "CoreKit/settings/MenuBarSection.h"
#include "Pellory/menu/MenuContent.h"
#include "Pellory/menu/MenuSections.h"
#include "Pellory/settings/HelpPane.h"
#include "Pellory/settings/SettingsView.h"
#include "Pellory/settings/tests/SettingsFixture.h"
#include "Pellory/testing/OtherSystemWords.h"
#include "Pellory/welcome/WelcomeView.h"

using namespace pellory;

namespace {

using OtherSystemWordsTest = settingstests::SettingsTest;

void expectNoneIn(const std::vector<std::string>& texts, const std::string& where) {
    for (const auto& text : texts)
        for (const auto& word : pellory::testing::otherSystemWordsIn(text))
            ADD_FAILURE() << where << ": \"" << word << "\" in: " << text;
}

TEST(OtherSystemWords, WordsMatchWholeAndSymbolsAnywhere) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
        {"Open it in Finder.", {"Finder"}},
        {"HandleLidSwitchDocked ignores the lid", {}},
        {"a Machine, a MacBook", {}},
        {"on a Mac, press \u2318K", {"Mac", "\u2318"}},
        {"Ctrl+Alt+Left", {}},
    };
    for (const auto& [text, words] : cases) EXPECT_EQ(pellory::testing::otherSystemWordsIn(text), words) << text;
}

// The help holds topics no window shows at once: each input route's troubleshooting among them.
TEST(OtherSystemWords, TheHelpNamesNothingOfAnotherSystem) {
    std::vector<std::string> texts{std::string(HelpTexts::tagline), std::string(HelpTexts::welcomeButton)};
    const auto addTopics = [&texts](const std::vector<HelpTopic>& topics) {
        for (const auto& topic : topics) {
            texts.emplace_back(topic.title);
            texts.emplace_back(topic.detail);
        }
    };
    addTopics(HelpTexts::gettingStarted());
    for (auto route : platform::allInputRoutes) addTopics(HelpTexts::troubleshooting(route));
    for (auto note : HelpTexts::notes()) texts.emplace_back(note);
    expectNoneIn(texts, "help");
}

// Every window a user reads — each settings tab, the first-run window and each menu section —
// names nothing that exists only on another system, and writes shortcuts the Linux way.
TEST_F(OtherSystemWordsTest, NoWindowNamesAnotherSystemsPartsOrKeys) {
    settingsWindow->open();
    auto* tabs = SettingsWindow::window()->findChild<QTabWidget*>("settings-view");
    ASSERT_NE(tabs, nullptr);
    ASSERT_GT(tabs->count(), 0);
    for (int i = 0; i < tabs->count(); ++i) {
        const auto title = tabs->tabText(i).toStdString();
        expectNoneIn({title}, "settings tab");
        // A tab's pane is built when the tab is chosen.
        tabs->setCurrentIndex(i);
        ASSERT_NE(static_cast<SettingsView*>(tabs)->pane(i), nullptr) << title;
        expectNoneIn(pellory::testing::textsOf(*tabs->widget(i)), "settings tab " + title);
    }

    WelcomeView welcome(coordinator, [] {});
    expectNoneIn(pellory::testing::textsOf(welcome), "welcome window");

    MenuContext context{.coordinator = coordinator, .settings = coordinator->settings(), .shell = &shell};
    for (auto section : allMenuBarSections) {
        const std::string name(displayName(section));
        auto builder = menuSectionBuilder(section);
        if (!builder) continue;
        QMenu menu;
        builder(menu, context);
        std::vector<std::string> texts;
        pellory::testing::addMenuTexts(menu, texts);
        expectNoneIn(texts, "menu section " + name);
    }
    main.runUntilIdle();
    // What the program noted meanwhile is what the log shows (Copy Log, --log).
    expectNoneIn(pellory::testing::linesOf(notes()), "log");
}

}  // namespace
