#include <gtest/gtest.h>

#include <QMenu>
#include <QTabWidget>
#include <string>
#include <vector>

#include "CoreKit/settings/MenuBarSection.h"
#include "CoreKit/system/PermissionsMonitor.h"
#include "FanKit/FanProbe.h"
#include "Pellory/menu/MenuContent.h"
#include "Pellory/menu/MenuSections.h"
#include "Pellory/settings/HelpPane.h"
#include "Pellory/settings/SettingsView.h"
#include "Pellory/settings/tests/SettingsFixture.h"
#include "Pellory/testing/OtherSystemWords.h"
#include "Pellory/welcome/WelcomeView.h"
#include "PlatformKit/desktop/RunningDesktop.h"
#include "PlatformKit/fans/SimSMC.h"
#include "PlatformKit/permissions/SessionTexts.h"
#include "PlatformKit/testing/TemporaryHome.h"
#include "VaultKit/OwnerAuthenticationProbe.h"
#include "WebServerKit/FolderListing.h"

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
        {"Input Monitoring : granted", {"Input Monitoring"}},
        {"body{font:14px -apple-system,system-ui}", {"-apple-system"}},
        {"userPresence, file keyring", {"userPresence"}},
        {"fan call record: 80 bytes, keyInfo @28", {"keyInfo"}},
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

// Every text of the table of per-session texts, on every kind of session, with its slot filled as
// a backend fills it.
TEST(OtherSystemWords, NoSessionsTextNamesAnythingOfAnotherSystem) {
    std::vector<std::string> texts;
    for (const auto& session : platform::allSessionKinds())
        for (auto kind : platform::allSessionTexts)
            if (platform::sessionText(kind, session))
                texts.push_back(platform::sessionText(kind, session, "/dev/input"));
    ASSERT_FALSE(texts.empty());
    expectNoneIn(texts, "session texts");
}

// What the probes print, on a machine without fans and on one whose fan helper is off, and the
// folder listing's page, in Linux's words.
TEST(OtherSystemWords, TheProbesAndTheFolderListingNameNothingOfAnotherSystem) {
    std::vector<std::string> lines;
    for (const bool fans : {false, true}) {
        auto smc = std::make_shared<platform::SimSMC>();
        if (!fans) smc->setFans({});
        FanProbe::Setup setup;
        setup.line = [&lines](std::string_view text) { lines.emplace_back(text); };
        setup.version = "1.0";
        setup.build = "1";
        setup.transport = [smc] { return smc; };
        setup.helperStatus = [] {
            return platform::ServiceState{platform::ServiceStatus::requiresApproval, std::nullopt};
        };
        setup.bundle = FanHelperBundle{"", "/opt/pellory/libexec/pellory/PelloryFanHelper", "1"};
        setup.waitASecond = [] {};
        FanProbe::run(setup, 5.0, false);
    }
    for (const bool holds : {true, false}) {
        const auto keyring = holds ? std::expected<void, std::string>{}
                                   : std::unexpected(std::string("Storing an item failed: locked."));
        for (const bool password : {true, false})
            for (const auto& line : ownerAuthenticationProbe({password, password ? "" : "No PAM here."}, keyring).lines)
                lines.push_back(line);
    }
    const platform::testing::TemporaryHome folder;
    platform::testing::writeFixtureFile(folder.path() / "notes.txt", "x");
    lines.push_back(FolderListing::page(folder.path(), folder.path()));
    expectNoneIn(lines, "probe or page");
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
        // A tab's pane is built when the tab is chosen; some build their parts over the next turns.
        tabs->setCurrentIndex(i);
        ASSERT_NE(static_cast<SettingsView*>(tabs)->pane(i), nullptr) << title;
        main.runUntilIdle();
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

// The texts that change with the session (each permission's row, the first-run window, the
// settings tabs) read in Linux's words on every kind of session, not only the one the tests run in.
TEST_F(OtherSystemWordsTest, EverySessionsTextsNameNothingOfAnotherSystem) {
    for (auto route : platform::allInputRoutes) {
        const std::string session = "input route " + std::to_string(static_cast<int>(route));
        SCOPED_TRACE(session);
        sim.permissions().setInputRoute(route);
        environment.permissions->refresh();
        readPermissions();
        ASSERT_EQ(environment.permissions->inputRoute(), route);
        const auto kind = route == platform::InputRoute::sway         ? platform::DesktopKind::sway
                          : route == platform::InputRoute::kwin       ? platform::DesktopKind::kde
                          : route == platform::InputRoute::gnomeShell ? platform::DesktopKind::gnome
                                                                      : platform::DesktopKind::other;
        platform::installRunningDesktop(platform::RunningDesktop{.kind = kind, .wayland = true});
        std::vector<std::string> rows;
        for (auto permission : allPermissions) {
            rows.emplace_back(displayName(permission));
            rows.emplace_back(rationale(permission, route));
        }
        expectNoneIn(rows, "permission rows on " + session);
        WelcomeView welcome(coordinator, [] {});
        expectNoneIn(pellory::testing::textsOf(welcome), "welcome window on " + session);
        HelpPane help(environment);
        main.runUntilIdle();  // its topics come one a turn
        expectNoneIn(pellory::testing::textsOf(help), "help on " + session);
    }
    platform::installRunningDesktop(std::nullopt);
}

}  // namespace
