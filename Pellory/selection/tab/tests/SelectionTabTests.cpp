// The Selection tab as a user works it: the mode and its warning, the buttons, the search
// address, the key, the model list and the base URL, over the sim keychain and clipboard and a
// real HTTP server on loopback.
#include <gtest/gtest.h>

#include <thread>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QToolButton>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CoreKit/bindings/MappingStore.h"
#include "CoreKit/settings/AppSettings.h"
#include "CoreKit/system/Keychain.h"
#include "Pellory/selection/SelectionController.h"
#include "Pellory/selection/tab/SelectionPane.h"
#include "Pellory/testing/ShellTestbed.h"
#include "Pellory/testing/ViewInspection.h"
#include "PlatformKit/dispatch/GlobalQueue.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/net/CurlLibrary.h"
#include "PlatformKit/testing/LoopbackHTTPServer.h"
#include "PlatformKit/testing/ManualWork.h"
#include "ai/OnDeviceModel.h"
#include "ai/ProviderScope.h"

namespace pellory::selection {
namespace {

using platform::KeychainStatus;
using platform::SimKeychain;
using platform::testing::LoopbackHTTPServer;

constexpr const char* modelList = R"({"data":[{"id":"beta-13b"},{"id":"alpha-7b"}]})";
const std::string customAccount = ai::provider::keychainAccount(ai::AIProvider::custom);

// Stands for the running controller: counts the mode applications and holds an error.
struct FakeController {
    int applied = 0;
    std::optional<std::string> error;
    std::optional<std::string> lookUpProblem;
    platform::Signal<> changed;

    SelectionModeTarget target() {
        return {[this] { ++applied; }, [this] { return error; },
                [this](std::function<void()> slot) { return changed.connect(std::move(slot)); },
                [this] { return lookUpProblem; }};
    }
};

class SelectionTabTest : public ::testing::Test, protected pellory::testing::ShellTestbed {
protected:
    SelectionTabTest() {
        server.setDefaultReply({200, modelList});
        settings->setAiProvider("custom");
        settings->setAiBaseURL(server.origin() + "/v1");
    }
    ~SelectionTabTest() override {
        pane.reset();
        drain();
        shell.appearance.apply(AppAppearance::system);
    }

    SelectionPane& open() {
        pane = std::make_unique<SelectionPane>(settings, controller.target(), http);
        pane->resize(680, 900);
        pane->show();
        pellory::testing::settle(pane.get());
        answerKeyLookUp();
        return *pane;
    }
    // Lets the keyring's calls and the pool's work finish and their answers reach the main thread, once.
    void answerKeyLookUp() {
        work.runAll();
        platform::GlobalQueue::shared(platform::Qos::userInitiated).waitUntilIdle();
        main.runUntilIdle();
    }
    // Lets every keyring call and request, and what its answer starts, finish and reach the main thread.
    void drain() {
        do {
            work.runAll();
            platform::GlobalQueue::shared(platform::Qos::userInitiated).waitUntilIdle();
        } while (main.runUntilIdle() > 0);
    }

    template <class T = QWidget>
    T* find(const char* name) {
        auto* widget = pane->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << "no widget named " << name;
        return widget;
    }
    std::string textOf(const char* name) { return find<QLabel>(name)->text().toStdString(); }
    bool shown(const char* name) { return find(name)->isVisibleTo(pane.get()); }
    void type(const char* name, const std::string& typed) {
        auto* field = find<QLineEdit>(name);
        field->setText(QString::fromStdString(typed));
        field->textEdited(field->text());
    }
    void click(const char* name) { find<QAbstractButton>(name)->click(); }
    void choose(const char* name, const QVariant& data) {
        auto* menu = find<QComboBox>(name);
        const int index = menu->findData(data);
        ASSERT_GE(index, 0);
        menu->setCurrentIndex(index);
        menu->activated(index);
    }
    void chooseProvider(ai::AIProvider provider) { choose("provider", static_cast<int>(provider)); }
    std::vector<std::string> menuItems(const char* name) {
        std::vector<std::string> items;
        for (auto* action : find<QPushButton>(name)->menu()->actions()) items.push_back(action->text().toStdString());
        return items;
    }
    std::vector<std::string> buttonIds() {
        std::vector<std::string> ids;
        for (const auto& action : settings->selectionActions()) ids.push_back(action.id());
        return ids;
    }

    std::shared_ptr<platform::Defaults> defaults = std::make_shared<platform::Defaults>(defaultsDomain);
    std::shared_ptr<AppSettings> settings = std::make_shared<AppSettings>(defaults, diagnostics);
    LoopbackHTTPServer server;
    // Gemini's model list, which the tab loads by itself, goes to the loopback server.
    std::shared_ptr<platform::HTTPSession> http = std::make_shared<platform::HTTPSession>(
        platform::HTTPSession::OriginMap{{"https://generativelanguage.googleapis.com", server.origin()}});
    FakeController controller;
    // The keyring's calls and the clipboard's readings wait for the test.
    platform::testing::ManualWork work;
    std::unique_ptr<SelectionPane> pane;
};

// The tab checks its search and AI addresses only once the address parser has loaded on its
// worker: no turn of the main loop waits for that load; the tab draws them when told it ended.
// First in the file: the parser stays loaded for the rest of the process.
TEST_F(SelectionTabTest, TheAddressesAreDrawnOnceTheParserHasLoadedAndTheTabNeverWaitsForIt) {
    if (platform::curl::isLoaded()) GTEST_SKIP() << "An earlier test in this process loaded the address parser.";
    settings->setAiBaseURL("http://gateway.example/v1");
    pane = std::make_unique<SelectionPane>(settings, controller.target(), http);
    pane->resize(680, 900);
    pane->show();
    while (platform::mainQueue().drain() > 0) {}
    ASSERT_NE(pane->findChild<QLabel*>(QStringLiteral("examplePreview")), nullptr) << "the sections never came";
    EXPECT_FALSE(platform::curl::isLoaded()) << "a turn of the main loop loaded the parser itself";
    EXPECT_EQ(textOf("examplePreview"), "");
    EXPECT_FALSE(shown("baseURLWarning"));

    drain();
    EXPECT_TRUE(platform::curl::isLoaded());
    EXPECT_NE(textOf("examplePreview").find("hello%20world"), std::string::npos) << textOf("examplePreview");
    EXPECT_TRUE(shown("baseURLWarning"));
}

// The tab shows its first section at once and adds the others one a turn, each in its place and
// drawn as it comes (a key looked up before its section came included), so no turn of the main
// loop lays out the whole tab.
TEST_F(SelectionTabTest, TheSectionsComeOneATurnInTheirPlaces) {
    Keychain::set("sk-stored-0123456789", customAccount);
    pane = std::make_unique<SelectionPane>(settings, controller.target(), http);
    pane->resize(680, 900);
    pane->show();
    const auto sections = [&] {
        std::vector<std::string> found;
        for (auto* section : pane->findChildren<QWidget*>(QRegularExpression("^section-")))
            found.push_back(section->objectName().toStdString());
        return found;
    };
    EXPECT_EQ(sections(), std::vector<std::string>{"section-appears"});
    // The key's look-up answers before its section exists.
    work.runAll();
    platform::GlobalQueue::shared(platform::Qos::userInitiated).waitUntilIdle();

    std::size_t turns = 0;
    for (auto before = sections().size(); platform::mainQueue().drain() > 0; before = sections().size()) {
        ++turns;
        EXPECT_LE(sections().size(), before + 1) << "on turn " << turns;
    }
    EXPECT_GE(turns, 6u);
    drain();
    const std::vector<std::string> order{"section-appears", "section-appearance", "section-buttons", "section-search",
                                         "section-ai",      "section-own",        "section-read"};
    std::vector<std::string> placed;
    auto* column = find("section-appears")->parentWidget()->layout();
    for (int i = 0; i < column->count(); ++i)
        if (auto* widget = column->itemAt(i)->widget()) placed.push_back(widget->objectName().toStdString());
    EXPECT_EQ(placed, order);
    for (const auto& name : order) EXPECT_TRUE(shown(name.c_str())) << name;
    EXPECT_NE(find("preview"), nullptr);
    EXPECT_TRUE(shown("keyStored"));
    EXPECT_TRUE(textOf("keyPreview").ends_with("6789")) << textOf("keyPreview");
}

// A tab closed before its sections came takes them with it.
TEST_F(SelectionTabTest, ATabGoneBeforeItsSectionsCameLeavesNothingBehind) {
    pane = std::make_unique<SelectionPane>(settings, controller.target(), http);
    pane.reset();
    EXPECT_NO_FATAL_FAILURE(drain());
}

TEST_F(SelectionTabTest, EveryModeChangeWhileShownIsAppliedAndTheFoundModeIsNot) {
    settings->setSelectionMode(SelectionMode::automatic);
    open();
    EXPECT_EQ(controller.applied, 0);
    click("mode-off");
    EXPECT_EQ(settings->selectionMode(), SelectionMode::off);
    EXPECT_EQ(controller.applied, 1);
    settings->setSelectionMode(SelectionMode::onDemand);  // from elsewhere, a restore say
    EXPECT_EQ(controller.applied, 2);
    EXPECT_TRUE(find<QRadioButton>("mode-onDemand")->isChecked());
    pane->hide();
    settings->setSelectionMode(SelectionMode::automatic);
    EXPECT_EQ(controller.applied, 2);
}

TEST_F(SelectionTabTest, ModeDecidesTheSwitchAndHints) {
    struct Case {
        SelectionMode mode;
        bool copySwitch, onDemandHint;
        const char* caption;
    };
    const Case cases[] = {
        {SelectionMode::off, false, false, "The selection bar never appears."},
        {SelectionMode::onDemand, false, true, nullptr},
        {SelectionMode::automatic, true, false, nullptr},
    };
    open();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.mode)));
        settings->setSelectionMode(c.mode);
        EXPECT_EQ(shown("copyOnSelect"), c.copySwitch);
        EXPECT_EQ(shown("copyOnSelectCaption"), c.copySwitch);
        EXPECT_EQ(shown("onDemandHint"), c.onDemandHint);
        EXPECT_EQ(textOf("modeCaption"), explanation(c.mode));
        if (c.caption) {
            EXPECT_EQ(textOf("modeCaption"), c.caption);
        }
    }
    // The hint to add a shortcut for the bar goes once an enabled one runs it, and comes back when
    // it is switched off.
    settings->setSelectionMode(SelectionMode::onDemand);
    auto store = std::make_shared<MappingStore>(mappingsFile, diagnostics);
    store->replaceAll({});
    pane->followShortcuts(store);
    EXPECT_TRUE(shown("onDemandHint"));
    Mapping bar{platform::UUID::random(), "", Trigger(HotkeySpec{45, {}}), ActionSpec::showSelectionBar(), true, {}};
    store->add(bar);
    main.runUntilIdle();
    EXPECT_FALSE(shown("onDemandHint"));
    store->setEnabled(false, bar.id);
    main.runUntilIdle();
    EXPECT_TRUE(shown("onDemandHint"));
}

TEST_F(SelectionTabTest, WarningFollowsTheControllersError) {
    controller.error = "Selections cannot be watched: the input devices are not readable.";
    open();
    EXPECT_TRUE(shown("modeWarning"));
    EXPECT_EQ(textOf("modeWarningText"), *controller.error);
    click("mode-automatic");
    controller.error = "Another reason.";
    controller.changed.emit();
    EXPECT_EQ(textOf("modeWarningText"), "Another reason.");
    controller.error.reset();
    controller.changed.emit();
    EXPECT_FALSE(shown("modeWarning"));
    pane.reset();
    EXPECT_EQ(controller.changed.slotCount(), 0u);
}

class NoPanel final : public SelectionBarPanel, public SelectionAnswerPanel {
public:
    bool isVisible() const override { return false; }
    std::optional<platform::Rect> frame() const override { return std::nullopt; }
    void orderOut() override {}
    void show(std::vector<SelectionAction>, SelectionAppearance, bool, const SelectedText&, platform::Point,
              SelectionBarPanel::Perform) override {}
    void show(std::string, SelectionResultState, SelectionAppearance, platform::Point,
              SelectionAnswerPanel::Copy) override {}
};

TEST_F(SelectionTabTest, FactoryFollowsTheRunningControllerWithoutKeepingIt) {
    auto running =
        SelectionController::create({*settings, diagnostics, std::make_unique<NoPanel>(), std::make_unique<NoPanel>(),
                                     [] { return platform::Point{}; }, home.path().string(), NumberLocale{}, http});
    std::unique_ptr<QWidget> tab(makeSelectionPane(settings, running, nullptr, http));
    tab->show();
    EXPECT_EQ(running->changed.slotCount(), 1u);
    settings->setSelectionMode(SelectionMode::automatic);
    running->changed.emit();
    auto* warning = tab->findChild<QWidget*>("modeWarning");
    EXPECT_EQ(warning->isVisibleTo(tab.get()), running->error().has_value());
    std::weak_ptr<SelectionController> weak = running;
    running.reset();
    EXPECT_TRUE(weak.expired());
    settings->setSelectionMode(SelectionMode::off);  // a controller that is gone is left alone
    std::unique_ptr<QWidget> orphan(makeSelectionPane(settings, nullptr, nullptr, http));
    orphan->show();
    settings->setSelectionMode(SelectionMode::onDemand);
}

TEST_F(SelectionTabTest, ButtonsRemoveAddBackAndAddCustom) {
    settings->setSelectionActions({SelectionAction::copy(), SelectionAction::search(),
                                   SelectionAction::custom("Dict", "https://d.example/{text}"), SelectionAction::sum(),
                                   SelectionAction::custom("Dict", "https://d.example/{text}")});
    open();
    EXPECT_EQ(menuItems("addBuiltIn"), (std::vector<std::string>{"Open Link", "Look Up", "Ask AI", "Translate",
                                                                 "Add to Note", "Open in File Manager"}));
    // Two custom buttons with one title and address share an id: Remove takes both.
    auto rows = pane->findChildren<QWidget*>("buttonRow");
    ASSERT_EQ(rows.size(), 5);
    rows[2]->findChild<QPushButton*>("remove")->click();
    EXPECT_EQ(buttonIds(), (std::vector<std::string>{"copy", "search", "sum"}));
    pane->findChildren<QWidget*>("buttonRow")[1]->findChild<QPushButton*>("remove")->click();
    EXPECT_EQ(buttonIds(), (std::vector<std::string>{"copy", "sum"}));
    auto* menu = find<QPushButton>("addBuiltIn")->menu();
    ASSERT_EQ(menu->actions().front()->text(), "Search");
    menu->actions().front()->trigger();
    EXPECT_EQ(buttonIds(), (std::vector<std::string>{"copy", "sum", "search"}));

    struct Case {
        const char* title;
        const char* address;
        bool enabled;
    };
    for (const auto& c :
         {Case{"   ", "https://t.example/?text={text}", false}, Case{"Translate", "https://t.example/?text=", false},
          Case{"  Translate  ", "https://t.example/?text={text}", true}}) {
        find<QLineEdit>("newTitle")->setText(c.title);
        find<QLineEdit>("newTemplate")->setText(c.address);
        EXPECT_EQ(find<QPushButton>("addButton")->isEnabled(), c.enabled) << c.title << c.address;
    }
    click("addButton");
    EXPECT_EQ(settings->selectionActions().back(),
              SelectionAction::custom("Translate", "https://t.example/?text={text}"));
    EXPECT_TRUE(find<QLineEdit>("newTitle")->text().isEmpty());
    EXPECT_TRUE(find<QLineEdit>("newTemplate")->text().isEmpty());

    settings->setSelectionActions({});
    EXPECT_TRUE(shown("noButtons"));
    EXPECT_EQ(menuItems("addBuiltIn").size(), SelectionAction::builtIns().size());
    settings->setSelectionActions(SelectionAction::builtIns());
    EXPECT_FALSE(shown("addBuiltIn"));
}

TEST_F(SelectionTabTest, TheLookUpRowSaysWhenNothingOpensItsAddresses) {
    settings->setSelectionActions({SelectionAction::copy(), SelectionAction::lookUp()});
    controller.lookUpProblem = std::string(SelectionController::lookUpUnavailable);
    open();
    EXPECT_TRUE(shown("lookUpNote"));
    EXPECT_EQ(textOf("lookUpNote"),
              "No program on this computer opens dict: addresses, so the bar leaves Look Up out.");

    controller.lookUpProblem.reset();
    settings->setSelectionActions({SelectionAction::lookUp(), SelectionAction::copy()});
    EXPECT_FALSE(shown("lookUpNote"));
}

TEST_F(SelectionTabTest, CustomSearchIsStoredOnlyWhenUsable) {
    open();
    const std::string duck = SearchEngine::duckDuckGo().templateText();
    choose("searchWith", "custom");
    EXPECT_EQ(settings->searchEngine(), SearchEngine::custom(duck));
    EXPECT_EQ(find<QLineEdit>("customAddress")->text().toStdString(), duck);
    const std::string opens = textOf("examplePreview");
    EXPECT_NE(opens.find("hello%20world"), std::string::npos);

    struct Case {
        const char* typed;
        std::optional<std::string> stored;  // nothing: the last stored one stays
        const char* warning;
    };
    const Case cases[] = {
        {"https://s.example/find", std::nullopt,
         "Add {text} where the selected text should go, or every search opens the same page."},
        {"s.example/?q={text}", std::nullopt,
         "That is not a web address. It needs to start with https:// and name a site."},
        {"https://{text}.example/", std::nullopt,
         "That is not a web address. It needs to start with https:// and name a site."},
        {"  https://s.example/?q={text} \n", "https://s.example/?q={text}", nullptr},
        {"", std::nullopt, nullptr},
    };
    std::string expected = duck;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        const std::string before = textOf("examplePreview");
        type("customAddress", c.typed);
        if (c.stored) expected = *c.stored;
        EXPECT_EQ(settings->searchEngine(), SearchEngine::custom(expected));
        EXPECT_EQ(shown("customWarning"), c.warning != nullptr);
        if (c.warning) {
            EXPECT_EQ(textOf("customWarningText"), c.warning);
        }
        if (!c.stored) {
            EXPECT_EQ(textOf("examplePreview"), before);  // follows the stored engine, not the field
        }
    }
    EXPECT_EQ(textOf("examplePreview"), "https://s.example/?q=hello%20world");

    type("customAddress", "https://s.example/?q={text}&x=1");
    choose("searchWith", "google");
    EXPECT_EQ(settings->searchEngine(), SearchEngine::google());
    EXPECT_FALSE(shown("customAddress"));
    choose("searchWith", "custom");
    EXPECT_EQ(settings->searchEngine(), SearchEngine::custom("https://s.example/?q={text}&x=1"));
    settings->setSearchEngine(SearchEngine::custom("nothing usable"));
    EXPECT_EQ(textOf("examplePreview"), "Not a usable address yet");
}

TEST_F(SelectionTabTest, KeyFieldHidesTheKeyUntilAskedAndSavesItTrimmed) {
    open();
    auto* field = find<QLineEdit>("apiKey");
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    click("revealKey");
    EXPECT_EQ(field->echoMode(), QLineEdit::Normal);
    click("revealKey");
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);

    EXPECT_EQ(textOf("keyStatus"), "No key yet. Ask AI and Translate will say so rather than failing quietly.");
    field->setText("\n");
    EXPECT_TRUE(find<QPushButton>("saveKey")->isEnabled());
    click("saveKey");  // a line break alone is no key
    EXPECT_EQ(Keychain::get(customAccount), std::nullopt);
    field->setText("  sk-abcdefghijk \n");
    click("saveKey");
    // Until the keyring answers: the row as it was, and no second save.
    EXPECT_EQ(pane->keyState(), SelectionPane::KeyState::none);
    EXPECT_FALSE(find<QPushButton>("saveKey")->isEnabled());
    drain();
    EXPECT_EQ(Keychain::get(customAccount), "sk-abcdefghijk");
    EXPECT_EQ(textOf("keyStatus"), "Saved 14 characters to the keyring.");
    EXPECT_EQ(find<QLabel>("keyStatusSymbol")->property("symbol").toString(), "checkmark.circle.fill");
    EXPECT_TRUE(shown("keyStored"));
    EXPECT_EQ(textOf("keyPreview"), "sk-a\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022hijk");
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_EQ(pane->availableModels(), (std::vector<std::string>{"alpha-7b", "beta-13b"}));
    EXPECT_EQ(find<QPushButton>("modelMenu")->text(), "Choose");
}

// The key's look-up may wait for the keyring's unlock prompt: the tab opens at once, says it is
// checking, and takes the answer when it comes unless something newer happened meanwhile.
TEST_F(SelectionTabTest, TheKeyIsLookedUpOffTheMainThreadAndAnOlderAnswerIsDropped) {
    Keychain::set("sk-stored-0123456789", customAccount);
    sim.keychain().setMainThreadGuarded(true);
    pane = std::make_unique<SelectionPane>(settings, controller.target(), http);
    pane->show();
    main.runUntilIdle();  // the sections come, the keyring has not answered
    EXPECT_EQ(pane->keyState(), SelectionPane::KeyState::unknown);
    EXPECT_EQ(textOf("keyStatus"), "Checking the keyring\u2026");
    answerKeyLookUp();
    EXPECT_EQ(pane->keyState(), SelectionPane::KeyState::stored);
    EXPECT_TRUE(shown("keyStored"));

    const std::string shownPreview = textOf("keyPreview");
    sim.keychain().setMainThreadGuarded(false);
    Keychain::set("sk-other-9876543210", customAccount);
    sim.keychain().setMainThreadGuarded(true);
    pane->hide();
    pane->show();                 // asks again
    click("removeKey");           // asked after the read: its answer is dropped
    ASSERT_TRUE(work.runNext());  // the read finds the other key
    main.runUntilIdle();
    EXPECT_EQ(pane->keyState(), SelectionPane::KeyState::stored);
    EXPECT_EQ(textOf("keyPreview"), shownPreview);
    EXPECT_TRUE(pane->isWritingKey());
    drain();
    EXPECT_EQ(pane->keyState(), SelectionPane::KeyState::none);
    EXPECT_TRUE(shown("keyEntry"));
}

TEST_F(SelectionTabTest, RefusedSaveKeepsTheOldKey) {
    Keychain::set("sk-old-0123456789", customAccount);
    open();
    click("replaceKey");
    EXPECT_TRUE(shown("cancelReplace"));
    for (auto operation : {SimKeychain::Operation::add, SimKeychain::Operation::update})
        sim.keychain().setFailure(operation, KeychainStatus::ioError);
    find<QLineEdit>("apiKey")->setText("sk-new-0123456789");
    click("saveKey");
    EXPECT_EQ(pane->keyState(), SelectionPane::KeyState::stored);  // until the keyring answers
    drain();
    EXPECT_EQ(pane->keyState(), SelectionPane::KeyState::failed);
    EXPECT_EQ(textOf("keyStatus"), "The key could not be saved to the keyring.");
    EXPECT_EQ(find<QLabel>("keyStatusSymbol")->property("symbol").toString(), "exclamationmark.triangle.fill");
    for (auto operation : {SimKeychain::Operation::add, SimKeychain::Operation::update})
        sim.keychain().setFailure(operation, std::nullopt);
    EXPECT_EQ(Keychain::get(customAccount), "sk-old-0123456789");
}

TEST_F(SelectionTabTest, PasteAndSaveClearsTheClipboardOnceTheKeyIsStored) {
    struct Case {
        const char* name;
        bool keychainRefuses;
    };
    for (const auto& c : {Case{"stored", false}, Case{"refused", true}}) {
        SCOPED_TRACE(c.name);
        sim.keychain().remove(Keychain::service, customAccount);
        sim.pasteboard().copyText("  sk-pasted-0123456789 \n");
        open();
        ASSERT_TRUE(find<QPushButton>("pasteAndSave")->isEnabled());
        sim.keychain().setFailure(SimKeychain::Operation::add,
                                  c.keychainRefuses ? std::optional(KeychainStatus::ioError) : std::nullopt);
        click("pasteAndSave");
        EXPECT_EQ(sim.pasteboard().string(), "  sk-pasted-0123456789 \n");  // until the keyring took it
        drain();
        sim.keychain().setFailure(SimKeychain::Operation::add, std::nullopt);
        if (c.keychainRefuses) {
            EXPECT_EQ(Keychain::get(customAccount), std::nullopt);
            EXPECT_EQ(sim.pasteboard().string(), "  sk-pasted-0123456789 \n");  // still there to try again
        } else {
            EXPECT_EQ(Keychain::get(customAccount), "sk-pasted-0123456789");
            EXPECT_EQ(sim.pasteboard().string(), "");
            EXPECT_TRUE(sim.pasteboard().data(platform::PasteboardType::concealed).has_value());
            EXPECT_FALSE(find<QPushButton>("pasteAndSave")->isEnabled());
        }
    }
}

// Paste and Save, then something overtakes the save before the keyring answers (another provider,
// the pane closed, a look-up asked again): once the key is stored it still leaves the clipboard.
TEST_F(SelectionTabTest, APastedKeyLeavesTheClipboardEvenWhenItsSaveIsOvertaken) {
    const struct {
        const char* name;
        std::function<void()> overtake;
    } cases[] = {
        {"another provider", [this] { chooseProvider(ai::AIProvider::gemini); }},
        {"the pane closed", [this] { pane.reset(); }},
        {"looked up again",
         [this] {
             pane->hide();
             pane->show();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings->setAiProvider("custom");
        sim.keychain().remove(Keychain::service, customAccount);
        sim.pasteboard().copyText("sk-pasted-0123456789");
        open();
        ASSERT_TRUE(find<QPushButton>("pasteAndSave")->isEnabled());
        click("pasteAndSave");
        ASSERT_TRUE(work.runNext("com.veskor.pellory.selection-tab.clipboard"));
        main.runUntilIdle();
        ASSERT_EQ(work.pendingQueues(), std::vector<std::string>{"com.veskor.pellory.keychain"});  // the save
        c.overtake();
        drain();
        EXPECT_EQ(Keychain::get(customAccount), "sk-pasted-0123456789");
        EXPECT_EQ(sim.pasteboard().string(), "");
        pane.reset();
        drain();
    }
}

// Whether Paste and Save has something to paste is read off the main thread (a clipboard owner
// may be slow to answer), when the clipboard changes.
TEST_F(SelectionTabTest, TheClipboardIsReadOffTheMainThreadWhenItChanges) {
    sim.pasteboard().copyText("  ");
    open();
    EXPECT_FALSE(find<QPushButton>("pasteAndSave")->isEnabled());
    sim.pasteboard().copyText("sk-copied-0123456789");
    EXPECT_FALSE(find<QPushButton>("pasteAndSave")->isEnabled());  // until the reading answers
    EXPECT_EQ(work.pendingQueues(), std::vector<std::string>{"com.veskor.pellory.selection-tab.clipboard"});
    drain();
    EXPECT_TRUE(find<QPushButton>("pasteAndSave")->isEnabled());
    settings->setTranslateInto("Deutsch");  // a refresh reads nothing
    for (const auto& queue : work.pendingQueues()) EXPECT_NE(queue, "com.veskor.pellory.selection-tab.clipboard");
}

TEST_F(SelectionTabTest, RemoveResetsTheRowAndAFailedRemoveSaysSo) {
    Keychain::set("sk-stored-0123456789", customAccount);
    open();
    ASSERT_EQ(pane->keyState(), SelectionPane::KeyState::stored);
    sim.keychain().failNext(SimKeychain::Operation::remove, KeychainStatus::interactionNotAllowed);
    click("removeKey");
    EXPECT_FALSE(find<QPushButton>("removeKey")->isEnabled());  // until the keyring answers
    drain();
    EXPECT_EQ(Keychain::get(customAccount), "sk-stored-0123456789");
    EXPECT_TRUE(shown("keyStored"));
    EXPECT_EQ(textOf("keyStatus").rfind("The key could not be removed from the keyring.", 0), 0u)
        << textOf("keyStatus");
    EXPECT_EQ(find<QLabel>("keyStatusSymbol")->property("symbol").toString(), "exclamationmark.triangle.fill");
    click("removeKey");
    EXPECT_TRUE(shown("keyStored"));
    drain();
    EXPECT_EQ(Keychain::get(customAccount), std::nullopt);
    EXPECT_EQ(pane->keyState(), SelectionPane::KeyState::none);
    EXPECT_TRUE(shown("keyEntry"));
    EXPECT_FALSE(shown("cancelReplace"));
    EXPECT_EQ(textOf("keyStatus"), "No key yet. Ask AI and Translate will say so rather than failing quietly.");
    EXPECT_FALSE(find<QPushButton>("loadModels")->isEnabled());
    EXPECT_FALSE(find<QPushButton>("testConnection")->isEnabled());
}

TEST_F(SelectionTabTest, OutcomesForAProviderNoLongerChosenAreDropped) {
    Keychain::set("sk-stored-0123456789", customAccount);
    server.enqueue({200, R"({"data":[{"id":"stale-model"}]})", "application/json", true});
    open();
    // The request waits for the held answer on a thread of its own, as on the request queue.
    std::thread listing([this] { work.runNext(ai::ProviderScope::queue()->label()); });
    ASSERT_TRUE(server.waitForRequests(1));
    EXPECT_TRUE(pane->isLoadingModels());
    EXPECT_EQ(find<QPushButton>("loadModels")->text(), "Loading…");
    chooseProvider(ai::AIProvider::gemini);
    EXPECT_FALSE(pane->isLoadingModels());
    server.release();
    listing.join();
    drain();
    EXPECT_EQ(pane->availableModels(), std::vector<std::string>{});
    EXPECT_EQ(find<QPushButton>("modelMenu")->text(), "No list yet");

    // Back on the custom provider its own list is asked for again.
    chooseProvider(ai::AIProvider::custom);
    drain();
    EXPECT_EQ(pane->availableModels(), (std::vector<std::string>{"alpha-7b", "beta-13b"}));

    server.enqueue({200, R"({"choices":[{"message":{"content":"OK"}}]})", "application/json", true});
    click("testConnection");
    EXPECT_EQ(find<QPushButton>("testConnection")->text(), "Testing…");
    std::thread testing([this] { work.runNext(ai::ProviderScope::queue()->label()); });
    ASSERT_TRUE(server.waitForRequests(3));
    chooseProvider(ai::AIProvider::openAI);
    server.release();
    testing.join();
    drain();
    EXPECT_FALSE(pane->isTesting());
    EXPECT_FALSE(pane->testResult().has_value());

    chooseProvider(ai::AIProvider::custom);
    drain();
    server.enqueue({200, R"({"choices":[{"message":{"content":"OK"}}]})"});
    click("testConnection");
    drain();
    ASSERT_TRUE(pane->testResult().has_value());
    EXPECT_EQ(textOf("testResult"), "Answered: OK");
    EXPECT_EQ(find<QLabel>("testSymbol")->property("symbol").toString(), "checkmark.circle.fill");
}

TEST_F(SelectionTabTest, ModelListFailuresAreShown) {
    Keychain::set("sk-stored-0123456789", customAccount);
    server.enqueue({200, R"({"data":[]})"});
    open();
    drain();
    EXPECT_EQ(textOf("modelsErrorText"), "The provider returned no models.");
    server.enqueue({401, R"({"error":{"message":"Invalid key"}})"});
    click("loadModels");
    drain();
    EXPECT_TRUE(shown("modelsError"));
    EXPECT_NE(textOf("modelsErrorText").find("(401)"), std::string::npos) << textOf("modelsErrorText");
    type("model", "");
    EXPECT_EQ(settings->aiModels().at("custom"), "");
    EXPECT_EQ(find<QLineEdit>("model")->placeholderText(), "Load models, or type an id");
}

TEST_F(SelectionTabTest, BaseURLIsStoredOnlyWhenTheClientWouldUseIt) {
    open();
    const std::string good = settings->aiBaseURL();
    EXPECT_TRUE(shown("baseURL"));
    type("baseURL", "http://gateway.example/v1");
    EXPECT_EQ(settings->aiBaseURL(), good);
    EXPECT_TRUE(shown("baseURLWarning"));
    EXPECT_EQ(textOf("baseURLWarningText"),
              "Plain http:// is allowed only for a model on this computer (127.0.0.1, localhost or [::1]). Any other "
              "server needs https://, so that your key never travels unencrypted.");
    EXPECT_EQ(find<QLineEdit>("baseURL")->text(), "http://gateway.example/v1");  // what was typed stays to fix
    type("baseURL", "https://gateway.example/v1");
    EXPECT_EQ(settings->aiBaseURL(), "https://gateway.example/v1");
    EXPECT_FALSE(shown("baseURLWarning"));
    type("baseURL", "http://[::1]:8080/v1");
    EXPECT_EQ(settings->aiBaseURL(), "http://[::1]:8080/v1");
    chooseProvider(ai::AIProvider::openAI);
    EXPECT_FALSE(shown("baseURL"));
}

TEST_F(SelectionTabTest, OnDeviceShowsWhyItCannotRunHere) {
    open();
    chooseProvider(ai::AIProvider::onDevice);
    EXPECT_TRUE(shown("onDeviceRow"));
    for (const char* hidden : {"keyStored", "keyEntry", "keyStatus", "model"}) EXPECT_FALSE(shown(hidden)) << hidden;
    EXPECT_EQ(textOf("onDeviceSummary"), ai::OnDeviceModel::readiness().summary());
    EXPECT_FALSE(find<QPushButton>("testConnection")->isEnabled());
    EXPECT_EQ(textOf("testCaption"),
              "Asks the model on this computer one short question. It costs nothing and goes "
              "nowhere.");
    chooseProvider(ai::AIProvider::openAI);
    EXPECT_TRUE(shown("getKey"));
    EXPECT_FALSE(shown("onDeviceRow"));
}

TEST_F(SelectionTabTest, DrawnWellForEveryProviderFamily) {
    Keychain::set("sk-stored-0123456789", ai::provider::keychainAccount(ai::AIProvider::gemini));
    settings->setSelectionMode(SelectionMode::automatic);
    controller.error = "Selections cannot be watched: the input devices are not readable.";
    struct Case {
        const char* name;
        ai::AIProvider provider;
    };
    for (const auto& c : {Case{"anthropic", ai::AIProvider::anthropic}, Case{"custom", ai::AIProvider::custom},
                          Case{"gemini", ai::AIProvider::gemini}, Case{"ondevice", ai::AIProvider::onDevice}}) {
        settings->setAiProvider(std::string(ai::provider::rawValue(c.provider)));
        for (const auto& look : pellory::testing::looks) {
            SCOPED_TRACE(std::string(c.name) + " " + look.name);
            pellory::testing::ScopedLook scoped(look, shell.appearance);
            open();
            pane->resize(700, 3000);  // the whole form at once
            pellory::testing::settle(pane.get());
            EXPECT_EQ(pellory::testing::clippedTexts(pane.get()), std::vector<std::string>{});
            EXPECT_EQ(pellory::testing::illegibleInk(pane.get()), std::vector<std::string>{});
            pellory::testing::saveScreenshot(pane.get(), std::string("seltab-") + c.name + "-" + look.name);
            pane.reset();
        }
    }
}

}  // namespace
}  // namespace pellory::selection
