#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "CoreKit/logs/DiagnosticLog.h"
#include "CoreKit/settings/AppSettings.h"
#include "CoreKit/settings/MenuBarLayout.h"
#include "CoreKit/settings/SettingsTable.h"
#include "PlatformKit/defaults/Defaults.h"
#include "PlatformKit/files/FileWriter.h"
#include "PlatformKit/files/Files.h"
#include "PlatformKit/testing/CapturingLogSink.h"
#include "PlatformKit/testing/TemporaryHome.h"

namespace pellory {

// Readable failures: the kind and the value, data as text.
namespace platform {
void PrintTo(const PropertyValue& value, std::ostream* out) {
    std::visit(
        [out](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Bytes>)
                *out << "data " << std::string(v.begin(), v.end());
            else if constexpr (std::is_same_v<T, std::string>)
                *out << "text \"" << v << "\"";
            else if constexpr (std::is_same_v<T, PropertyArray>)
                *out << "array of " << v.size();
            else if constexpr (std::is_same_v<T, PropertyDictionary>)
                *out << "dictionary of " << v.size();
            else if constexpr (std::is_same_v<T, PropertyDate>)
                *out << "date " << v.secondsSince2001;
            else
                *out << v;
        },
        value.storage());
}
}  // namespace platform

void PrintTo(const SelectionAction& action, std::ostream* out) { *out << action.id(); }

namespace {

using platform::Bytes;
using platform::PropertyArray;
using platform::PropertyDictionary;
using platform::PropertyValue;
using Setting = AppSettings::Setting;

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::size_t occurrences(std::string_view haystack, std::string_view needle) {
    std::size_t count = 0;
    for (auto at = haystack.find(needle); at != std::string_view::npos; at = haystack.find(needle, at + 1)) ++count;
    return count;
}

std::set<std::string> keysOf(const PropertyDictionary& dictionary) {
    std::set<std::string> keys;
    for (const auto& [key, value] : dictionary) keys.insert(key);
    return keys;
}

// Hears both signals of one settings object.
struct Recorder {
    explicit Recorder(AppSettings& settings)
        : will(settings.willChange.connect([this](Setting s) { willChange.push_back(s); })),
          did(settings.changed.connect([this](Setting s) { changed.push_back(s); })) {}
    void clear() {
        willChange.clear();
        changed.clear();
    }
    std::vector<Setting> willChange, changed;
    platform::ScopedConnection will, did;
};

class AppSettingsTests : public ::testing::Test {
protected:
    // A domain of its own for every store a test makes.
    std::shared_ptr<platform::Defaults> freshStore() {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        return std::make_shared<platform::Defaults>(fmt::format("test.{}.{}", test->name(), stores_++));
    }
    std::unique_ptr<AppSettings> make(const std::shared_ptr<platform::Defaults>& store) {
        return std::make_unique<AppSettings>(store, diagnostics_);
    }
    std::unique_ptr<AppSettings> make() { return make(store_); }
    std::string notes() {
        diagnostics_.flush();
        return diagnostics_.contents();
    }

    platform::testing::TemporaryHome home_;
    platform::testing::CapturedLog log_;
    DiagnosticLog diagnostics_{home_.path() / "logs"};
    int stores_ = 0;
    std::shared_ptr<platform::Defaults> store_ = freshStore();
};

TEST_F(AppSettingsTests, EmptyStoreReadsDefaultsAndGainsOnlyTheGeneration) {
    const auto settings = make();
    EXPECT_EQ(settings->menuBarIconStyle(), MenuBarIconStyle::gestures);
    EXPECT_EQ(settings->menuBarReadout(), MenuBarReadout::off);
    EXPECT_TRUE(settings->isClipboardEnabled());
    EXPECT_EQ(settings->clipboardMaximumItems(), 100);
    EXPECT_FALSE(settings->clipboardClearOnQuit());
    EXPECT_FALSE(settings->isNetworkMonitorEnabled());
    EXPECT_EQ(settings->networkAlertMode(), NetworkAlertMode::newAppsAndHosts);
    EXPECT_EQ(settings->networkSampleSeconds(), 3);
    EXPECT_TRUE(settings->networkMutedApps().empty());
    EXPECT_EQ(settings->networkLearningStartedAt(), 0.0);
    EXPECT_EQ(settings->appearance(), AppAppearance::system);
    EXPECT_FALSE(settings->hasCompletedWelcome());
    EXPECT_TRUE(settings->isWindowSnappingEnabled());
    EXPECT_EQ(settings->selectionMode(), SelectionMode::off);
    EXPECT_EQ(settings->selectionActions(), SelectionAction::defaults());
    EXPECT_TRUE(settings->showConfirmations());
    EXPECT_FALSE(settings->copyOnSelect());
    EXPECT_EQ(settings->serveFolder(), "");
    EXPECT_EQ(settings->servePort(), 8000);
    EXPECT_FALSE(settings->serveOnNetwork());
    EXPECT_EQ(settings->notepadPresentation(), NotepadPresentation::underMenuBar);
    EXPECT_EQ(settings->vaultLockSeconds(), 300);
    EXPECT_EQ(settings->vaultClipboardSeconds(), 45);
    EXPECT_EQ(settings->selectionAppearance(), SelectionAppearance::default_);
    EXPECT_EQ(settings->aiProvider(), "anthropic");
    EXPECT_TRUE(settings->aiModels().empty());
    EXPECT_EQ(settings->aiBaseURL(), "");
    EXPECT_EQ(settings->translateInto(), "English");
    EXPECT_EQ(settings->searchEngine(), SearchEngine::duckDuckGo());
    EXPECT_EQ(settings->menuBarItems(), MenuBarLayout::default_());

    EXPECT_EQ(store_->dictionaryRepresentation(),
              (PropertyDictionary{{"selectionActionsGeneration", PropertyValue(std::int64_t{1})}}));
    EXPECT_EQ(notes(), "") << "an empty store has no unreadable buttons and no layout was saved";
}

// Each case runs over a store holding one stored value; the stored value itself is left alone.
TEST_F(AppSettingsTests, ReadingRules) {
    struct Case {
        std::string key;
        PropertyValue stored;
        std::function<void(const AppSettings&)> check;
    };
    const std::vector<Case> cases{
        {"menuBarIconStyle", "command", [](auto& s) { EXPECT_EQ(s.menuBarIconStyle(), MenuBarIconStyle::command); }},
        {"menuBarIconStyle", "Gestures", [](auto& s) { EXPECT_EQ(s.menuBarIconStyle(), MenuBarIconStyle::gestures); }},
        {"menuBarIconStyle", "Command", [](auto& s) { EXPECT_EQ(s.menuBarIconStyle(), MenuBarIconStyle::gestures); }},
        {"menuBarReadout", "fanSpeed", [](auto& s) { EXPECT_EQ(s.menuBarReadout(), MenuBarReadout::fanSpeed); }},
        {"menuBarReadout", std::int64_t{1}, [](auto& s) { EXPECT_EQ(s.menuBarReadout(), MenuBarReadout::off); }},
        {"networkAlertMode", "off", [](auto& s) { EXPECT_EQ(s.networkAlertMode(), NetworkAlertMode::off); }},
        {"appearance", "Dark", [](auto& s) { EXPECT_EQ(s.appearance(), AppAppearance::system); }},
        {"selectionMode", "automatic", [](auto& s) { EXPECT_EQ(s.selectionMode(), SelectionMode::automatic); }},
        {"notepadPresentation", "window",
         [](auto& s) { EXPECT_EQ(s.notepadPresentation(), NotepadPresentation::window); }},
        {"notepadPresentation", "Window",
         [](auto& s) { EXPECT_EQ(s.notepadPresentation(), NotepadPresentation::underMenuBar); }},
        {"notepadPresentation", "sheet",
         [](auto& s) { EXPECT_EQ(s.notepadPresentation(), NotepadPresentation::underMenuBar); }},
        // Booleans whose default is true count only a stored Boolean.
        {"clipboardEnabled", "no", [](auto& s) { EXPECT_TRUE(s.isClipboardEnabled()); }},
        {"clipboardEnabled", std::int64_t{0}, [](auto& s) { EXPECT_TRUE(s.isClipboardEnabled()); }},
        {"clipboardEnabled", false, [](auto& s) { EXPECT_FALSE(s.isClipboardEnabled()); }},
        {"windowSnappingEnabled", false, [](auto& s) { EXPECT_FALSE(s.isWindowSnappingEnabled()); }},
        {"showConfirmations", "false", [](auto& s) { EXPECT_TRUE(s.showConfirmations()); }},
        // Booleans whose default is false read false from anything but a stored true.
        {"clipboardClearOnQuit", true, [](auto& s) { EXPECT_TRUE(s.clipboardClearOnQuit()); }},
        {"clipboardClearOnQuit", "yes", [](auto& s) { EXPECT_FALSE(s.clipboardClearOnQuit()); }},
        {"copyOnSelect", std::int64_t{1}, [](auto& s) { EXPECT_FALSE(s.copyOnSelect()); }},
        // Whole numbers: an integer or a real without a fraction; never a text of digits.
        {"clipboardMaximumItems", std::int64_t{5}, [](auto& s) { EXPECT_EQ(s.clipboardMaximumItems(), 10); }},
        {"clipboardMaximumItems", std::int64_t{900}, [](auto& s) { EXPECT_EQ(s.clipboardMaximumItems(), 500); }},
        {"clipboardMaximumItems", "250", [](auto& s) { EXPECT_EQ(s.clipboardMaximumItems(), 100); }},
        {"clipboardMaximumItems", 250.0, [](auto& s) { EXPECT_EQ(s.clipboardMaximumItems(), 250); }},
        {"clipboardMaximumItems", 250.5, [](auto& s) { EXPECT_EQ(s.clipboardMaximumItems(), 100); }},
        {"clipboardMaximumItems", true, [](auto& s) { EXPECT_EQ(s.clipboardMaximumItems(), 100); }},
        {"networkSampleSeconds", std::int64_t{0}, [](auto& s) { EXPECT_EQ(s.networkSampleSeconds(), 1); }},
        {"networkSampleSeconds", std::int64_t{120}, [](auto& s) { EXPECT_EQ(s.networkSampleSeconds(), 60); }},
        {"networkSampleSeconds", std::int64_t{7}, [](auto& s) { EXPECT_EQ(s.networkSampleSeconds(), 7); }},
        // Ports outside 1 to 65535 and negative delays read as the default.
        {"servePort", std::int64_t{70000}, [](auto& s) { EXPECT_EQ(s.servePort(), 8000); }},
        {"servePort", std::int64_t{0}, [](auto& s) { EXPECT_EQ(s.servePort(), 8000); }},
        {"servePort", std::int64_t{65535}, [](auto& s) { EXPECT_EQ(s.servePort(), 65535); }},
        {"servePort", "8080", [](auto& s) { EXPECT_EQ(s.servePort(), 8000); }},
        {"vaultLockSeconds", std::int64_t{-1}, [](auto& s) { EXPECT_EQ(s.vaultLockSeconds(), 300); }},
        {"vaultLockSeconds", std::int64_t{0}, [](auto& s) { EXPECT_EQ(s.vaultLockSeconds(), 0); }},
        {"vaultClipboardSeconds", std::int64_t{-45}, [](auto& s) { EXPECT_EQ(s.vaultClipboardSeconds(), 45); }},
        {"vaultClipboardSeconds", std::int64_t{9000}, [](auto& s) { EXPECT_EQ(s.vaultClipboardSeconds(), 9000); }},
        // Lists of texts, numbers, texts and maps.
        {"networkMutedApps", PropertyArray{"/bin/a", "/bin/b"},
         [](auto& s) {
             EXPECT_EQ(s.networkMutedApps(), (std::vector<std::string>{"/bin/a", "/bin/b"}));
         }},
        {"networkMutedApps", PropertyArray{"/bin/a", std::int64_t{2}},
         [](auto& s) { EXPECT_TRUE(s.networkMutedApps().empty()); }},
        {"networkMutedApps", "/bin/a", [](auto& s) { EXPECT_TRUE(s.networkMutedApps().empty()); }},
        {"networkLearningStartedAt", 1700000000.5,
         [](auto& s) { EXPECT_EQ(s.networkLearningStartedAt(), 1700000000.5); }},
        {"networkLearningStartedAt", std::int64_t{12}, [](auto& s) { EXPECT_EQ(s.networkLearningStartedAt(), 12.0); }},
        {"networkLearningStartedAt", "12", [](auto& s) { EXPECT_EQ(s.networkLearningStartedAt(), 0.0); }},
        {"aiProvider", "", [](auto& s) { EXPECT_EQ(s.aiProvider(), ""); }},
        {"aiProvider", std::int64_t{3}, [](auto& s) { EXPECT_EQ(s.aiProvider(), "anthropic"); }},
        {"translateInto", "Deutsch", [](auto& s) { EXPECT_EQ(s.translateInto(), "Deutsch"); }},
        {"aiModelsByProvider", PropertyDictionary{{"a", "m1"}, {"b", "m2"}},
         [](auto& s) {
             EXPECT_EQ(s.aiModels(), (AppSettings::ModelMap{{"a", "m1"}, {"b", "m2"}}));
         }},
        {"aiModelsByProvider", PropertyDictionary{{"a", "m1"}, {"b", std::int64_t{4}}},
         [](auto& s) { EXPECT_TRUE(s.aiModels().empty()); }},
        // JSON data.
        {"searchEngine", bytesOf(R"({"google":{}})"),
         [](auto& s) { EXPECT_EQ(s.searchEngine(), SearchEngine::google()); }},
        {"searchEngine", bytesOf(R"({"google":{},"bing":{}})"),
         [](auto& s) { EXPECT_EQ(s.searchEngine(), SearchEngine::duckDuckGo()); }},
        {"searchEngine", bytesOf("not json"), [](auto& s) { EXPECT_EQ(s.searchEngine(), SearchEngine::duckDuckGo()); }},
        {"searchEngine", R"({"google":{}})", [](auto& s) { EXPECT_EQ(s.searchEngine(), SearchEngine::duckDuckGo()); }},
        {"selectionAppearance", bytesOf(R"({"size":"large","labels":"both","isBold":true})"),
         [](auto& s) {
             EXPECT_EQ(s.selectionAppearance(),
                       (SelectionAppearance{SelectionBarSize::large, SelectionBarLabels::both, true}));
         }},
        {"selectionAppearance", bytesOf(R"({"size":"huge","labels":"both","isBold":true})"),
         [](auto& s) { EXPECT_EQ(s.selectionAppearance(), SelectionAppearance::default_); }},
        {"menuBarItems", bytesOf(R"([{"section":"vault","isEnabled":false}])"),
         [](auto& s) {
             EXPECT_EQ(s.menuBarItems(), MenuBarLayout::normalized({{MenuBarSection::vault, false}}));
             EXPECT_EQ(s.visibleMenuBarSections().size(), 10u);
         }},
        {"menuBarItems", bytesOf(R"({"section":"vault"})"),
         [](auto& s) { EXPECT_EQ(s.menuBarItems(), MenuBarLayout::default_()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key + " case " + std::to_string(&c - cases.data()));
        const auto store = freshStore();
        ASSERT_TRUE(store->set(c.key, c.stored));
        c.check(*make(store));
        EXPECT_EQ(store->object(c.key), c.stored) << "reading never rewrites the stored value";
    }
}

// Every setting: a new value notifies around the change and writes its kind; the same value
// again notifies no one and writes again. Afterwards the store holds exactly the backed-up keys.
TEST_F(AppSettingsTests, AssignmentNotifiesOnChangeAndAlwaysWrites) {
    const std::vector<MenuBarItem> layout = MenuBarLayout::normalized({{MenuBarSection::clipboard, false}});
    const std::vector<SelectionAction> buttons{SelectionAction::sum(),
                                               SelectionAction::custom("T", "https://t/{text}")};
    const SelectionAppearance look{SelectionBarSize::small, SelectionBarLabels::text, true};
    const auto engine = SearchEngine::custom("https://find.example/?q={text}");

    struct Case {
        Setting setting;
        std::string key;
        std::function<void(AppSettings&)> assign;
        PropertyValue written;
    };
    const std::vector<Case> cases{
        {Setting::menuBarIconStyle, "menuBarIconStyle",
         [](auto& s) { s.setMenuBarIconStyle(MenuBarIconStyle::pellory); }, "pellory"},
        {Setting::menuBarReadout, "menuBarReadout",
         [](auto& s) { s.setMenuBarReadout(MenuBarReadout::chipTemperature); }, "chipTemperature"},
        {Setting::isClipboardEnabled, "clipboardEnabled", [](auto& s) { s.setClipboardEnabled(false); }, false},
        {Setting::clipboardMaximumItems, "clipboardMaximumItems", [](auto& s) { s.setClipboardMaximumItems(250); },
         std::int64_t{250}},
        {Setting::clipboardClearOnQuit, "clipboardClearOnQuit", [](auto& s) { s.setClipboardClearOnQuit(true); }, true},
        {Setting::isNetworkMonitorEnabled, "networkMonitorEnabled", [](auto& s) { s.setNetworkMonitorEnabled(true); },
         true},
        {Setting::networkAlertMode, "networkAlertMode",
         [](auto& s) { s.setNetworkAlertMode(NetworkAlertMode::newApps); }, "newApps"},
        {Setting::networkSampleSeconds, "networkSampleSeconds", [](auto& s) { s.setNetworkSampleSeconds(10); },
         std::int64_t{10}},
        {Setting::networkMutedApps, "networkMutedApps", [](auto& s) { s.setNetworkMutedApps({"/usr/bin/x"}); },
         PropertyArray{"/usr/bin/x"}},
        {Setting::networkLearningStartedAt, "networkLearningStartedAt",
         [](auto& s) { s.setNetworkLearningStartedAt(12.5); }, 12.5},
        {Setting::appearance, "appearance", [](auto& s) { s.setAppearance(AppAppearance::dark); }, "dark"},
        {Setting::hasCompletedWelcome, "hasCompletedWelcome", [](auto& s) { s.setHasCompletedWelcome(true); }, true},
        {Setting::isWindowSnappingEnabled, "windowSnappingEnabled", [](auto& s) { s.setWindowSnappingEnabled(false); },
         false},
        {Setting::selectionMode, "selectionMode", [](auto& s) { s.setSelectionMode(SelectionMode::onDemand); },
         "onDemand"},
        {Setting::selectionActions, "selectionActions", [&](auto& s) { s.setSelectionActions(buttons); },
         bytesOf(*SelectionActionList{buttons, {}}.encoded())},
        {Setting::showConfirmations, "showConfirmations", [](auto& s) { s.setShowConfirmations(false); }, false},
        {Setting::copyOnSelect, "copyOnSelect", [](auto& s) { s.setCopyOnSelect(true); }, true},
        {Setting::serveFolder, "serveFolder", [](auto& s) { s.setServeFolder("/srv/files"); }, "/srv/files"},
        {Setting::servePort, "servePort", [](auto& s) { s.setServePort(8443); }, std::int64_t{8443}},
        {Setting::serveOnNetwork, "serveOnNetwork", [](auto& s) { s.setServeOnNetwork(true); }, true},
        {Setting::notepadPresentation, "notepadPresentation",
         [](auto& s) { s.setNotepadPresentation(NotepadPresentation::window); }, "window"},
        {Setting::vaultLockSeconds, "vaultLockSeconds", [](auto& s) { s.setVaultLockSeconds(0); }, std::int64_t{0}},
        {Setting::vaultClipboardSeconds, "vaultClipboardSeconds", [](auto& s) { s.setVaultClipboardSeconds(90); },
         std::int64_t{90}},
        {Setting::selectionAppearance, "selectionAppearance", [&](auto& s) { s.setSelectionAppearance(look); },
         bytesOf(look.encoded())},
        {Setting::aiProvider, "aiProvider", [](auto& s) { s.setAiProvider("local"); }, "local"},
        {Setting::aiModels, "aiModelsByProvider",
         [](auto& s) {
             s.setAiModels({{"local", "small"}});
         },
         PropertyDictionary{{"local", "small"}}},
        {Setting::aiBaseURL, "aiBaseURL", [](auto& s) { s.setAiBaseURL("http://127.0.0.1:9"); }, "http://127.0.0.1:9"},
        {Setting::translateInto, "translateInto", [](auto& s) { s.setTranslateInto("French"); }, "French"},
        {Setting::searchEngine, "searchEngine", [&](auto& s) { s.setSearchEngine(engine); }, bytesOf(engine.encoded())},
        {Setting::menuBarItems, "menuBarItems", [&](auto& s) { s.setMenuBarItems(layout); },
         bytesOf(MenuBarLayout::encode(layout))},
    };
    ASSERT_EQ(cases.size(), static_cast<std::size_t>(Setting::menuBarItems) + 1) << "one case per setting";

    const auto settings = make();
    Recorder heard(*settings);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        heard.clear();
        c.assign(*settings);
        EXPECT_EQ(heard.willChange, std::vector{c.setting});
        EXPECT_EQ(heard.changed, std::vector{c.setting});
        EXPECT_EQ(store_->object(c.key), c.written);

        ASSERT_TRUE(store_->remove(c.key));
        heard.clear();
        c.assign(*settings);
        EXPECT_TRUE(heard.willChange.empty());
        EXPECT_TRUE(heard.changed.empty());
        EXPECT_EQ(store_->object(c.key), c.written) << "an unchanged value is written again";
    }

    // The backup writes the keys in this order.
    const auto& backedUp = AppSettings::backedUpKeys();
    EXPECT_EQ(backedUp, (std::vector<std::string>{"menuBarIconStyle",
                                                  "appearance",
                                                  "hasCompletedWelcome",
                                                  "menuBarItems",
                                                  "windowSnappingEnabled",
                                                  "selectionMode",
                                                  "selectionActions",
                                                  "selectionActionsGeneration",
                                                  "selectionAppearance",
                                                  "copyOnSelect",
                                                  "notepadPresentation",
                                                  "vaultLockSeconds",
                                                  "vaultClipboardSeconds",
                                                  "serveFolder",
                                                  "servePort",
                                                  "serveOnNetwork",
                                                  "showConfirmations",
                                                  "aiProvider",
                                                  "aiModelsByProvider",
                                                  "aiBaseURL",
                                                  "translateInto",
                                                  "searchEngine",
                                                  "menuBarReadout",
                                                  "networkMonitorEnabled",
                                                  "networkAlertMode",
                                                  "networkSampleSeconds",
                                                  "networkMutedApps",
                                                  "networkLearningStartedAt",
                                                  "clipboardEnabled",
                                                  "clipboardMaximumItems",
                                                  "clipboardClearOnQuit"}));
    EXPECT_EQ(std::set<std::string>(backedUp.begin(), backedUp.end()), keysOf(store_->dictionaryRepresentation()));

    // A new object over the store reads back every value that was written.
    const auto again = make();
    EXPECT_EQ(again->menuBarItems(), layout);
    EXPECT_EQ(again->selectionActions(), buttons);
    EXPECT_EQ(again->selectionAppearance(), look);
    EXPECT_EQ(again->searchEngine(), engine);
    EXPECT_EQ(again->aiModels(), (AppSettings::ModelMap{{"local", "small"}}));
    EXPECT_EQ(again->vaultLockSeconds(), 0);
    EXPECT_EQ(again->networkLearningStartedAt(), 12.5);
}

// The settings table, row by row: a stored value of the row's own kind reads back and writes
// out byte for byte; an absent key or a value of another kind reads as the row's default.
template <class Row>
constexpr bool readsPlainly = requires(const Row& row, const platform::Defaults& store) {
    row.codec.read(store, row.key);
};

TEST_F(AppSettingsTests, EveryTableRowRoundTripsThroughTheStore) {
    // One stored form per row that is not the row's default.
    const std::map<std::string, PropertyValue, std::less<>> stored{
        {"menuBarIconStyle", "pellory"},
        {"menuBarReadout", "chipTemperature"},
        {"clipboardEnabled", false},
        {"clipboardMaximumItems", std::int64_t{250}},
        {"clipboardClearOnQuit", true},
        {"networkMonitorEnabled", true},
        {"networkAlertMode", "off"},
        {"networkSampleSeconds", std::int64_t{60}},
        {"networkMutedApps", PropertyArray{"/bin/a", "/usr/bin/b"}},
        {"networkLearningStartedAt", 1700000000.25},
        {"appearance", "light"},
        {"hasCompletedWelcome", true},
        {"windowSnappingEnabled", false},
        {"selectionMode", "onDemand"},
        {"showConfirmations", false},
        {"copyOnSelect", true},
        {"serveFolder", "/srv/a folder"},
        {"servePort", std::int64_t{65535}},
        {"serveOnNetwork", true},
        {"notepadPresentation", "window"},
        {"vaultLockSeconds", std::int64_t{0}},
        {"vaultClipboardSeconds", std::int64_t{9000}},
        {"selectionAppearance",
         bytesOf(SelectionAppearance{SelectionBarSize::large, SelectionBarLabels::both, true}.encoded())},
        {"aiProvider", ""},
        {"aiModelsByProvider", PropertyDictionary{{"a", "m1"}, {"b", ""}}},
        {"aiBaseURL", "http://127.0.0.1:9/v1"},
        {"translateInto", "Deutsch"},
        {"searchEngine", bytesOf(SearchEngine::custom("https://find.example/?q={text}").encoded())},
        {"menuBarItems", bytesOf(MenuBarLayout::encode(MenuBarLayout::normalized({{MenuBarSection::vault, false}})))},
    };
    std::size_t rows = 0;
    settings::forEachRow([&](const auto& row) {
        using Row = std::remove_cvref_t<decltype(row)>;
        if constexpr (readsPlainly<Row>) {
            SCOPED_TRACE(row.key);
            ++rows;
            const auto sample = stored.find(row.key);
            ASSERT_NE(sample, stored.end()) << "every row has a stored form here";
            const auto store = freshStore();
            ASSERT_TRUE(store->set(row.key, sample->second));
            const auto value = row.codec.read(*store, row.key);
            EXPECT_FALSE(value == row.codec.fallback()) << "the stored form is no default";
            EXPECT_EQ(row.codec.encode(value), sample->second);
        }
    });
    // The buttons are read by the merge, which ButtonMerge covers.
    EXPECT_EQ(rows, stored.size());
    EXPECT_EQ(rows + 1, settings::rowCount);
}

TEST_F(AppSettingsTests, EveryTableRowReadsItsDefaultFromAbsentOrIllTypedValues) {
    settings::forEachRow([&](const auto& row) {
        using Row = std::remove_cvref_t<decltype(row)>;
        if constexpr (readsPlainly<Row>) {
            SCOPED_TRACE(row.key);
            const auto fallback = row.codec.fallback();
            const auto store = freshStore();
            EXPECT_EQ(row.codec.read(*store, row.key), fallback) << "absent";

            // Data where the row stores anything else, a text where it stores data.
            const auto defaultForm = row.codec.encode(fallback);
            ASSERT_TRUE(defaultForm.has_value());
            const bool storesData = defaultForm->template is<Bytes>();
            const PropertyValue illTyped = storesData ? PropertyValue("[]") : PropertyValue(bytesOf("1"));
            ASSERT_TRUE(store->set(row.key, illTyped));
            EXPECT_EQ(row.codec.read(*store, row.key), fallback) << "ill-typed";
        }
    });
}

// Outside its bounds a whole number is either held at the nearer bound or read as its default,
// and assignment does the same: clamps, or refuses.
TEST_F(AppSettingsTests, EveryBoundedTableRowHoldsOrRefusesOutOfBoundsValues) {
    using settings::OutOfBounds;
    using settings::WholeNumber;
    constexpr auto lowest = std::numeric_limits<std::int64_t>::min();
    constexpr auto highest = std::numeric_limits<std::int64_t>::max();
    std::size_t bounded = 0;
    settings::forEachRow([&](const auto& row) {
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(row.codec)>, WholeNumber>) {
            SCOPED_TRACE(row.key);
            const WholeNumber& codec = row.codec;
            ASSERT_TRUE(codec.holds(codec.defaultValue));
            for (const auto& [edge, outside] : {std::pair{codec.minimum, lowest}, std::pair{codec.maximum, highest}}) {
                if (edge == outside) continue;
                ++bounded;
                const std::int64_t beyond = edge == codec.minimum ? edge - 1 : edge + 1;
                const auto store = freshStore();
                ASSERT_TRUE(store->set(row.key, beyond));
                const auto read = row.codec.read(*store, row.key);
                const auto admitted = codec.admit(beyond);
                if (codec.outOfBounds == OutOfBounds::clamp) {
                    EXPECT_EQ(read, edge);
                    EXPECT_EQ(admitted, edge);
                } else {
                    EXPECT_EQ(read, codec.defaultValue);
                    EXPECT_FALSE(admitted.has_value());
                    EXPECT_FALSE(codec.refusal.empty()) << "a refusal says why";
                }
                ASSERT_TRUE(store->set(row.key, edge));
                EXPECT_EQ(row.codec.read(*store, row.key), edge) << "the bound itself is inside";
            }
        }
    });
    EXPECT_GT(bounded, 0u) << "the table has bounded rows";
}

TEST_F(AppSettingsTests, ObserversSeeTheOldValueBeforeAndTheNewAfter) {
    const auto settings = make();
    std::vector<AppAppearance> seen;
    platform::ScopedConnection before =
        settings->willChange.connect([&](Setting) { seen.push_back(settings->appearance()); });
    platform::ScopedConnection after =
        settings->changed.connect([&](Setting) { seen.push_back(settings->appearance()); });
    settings->setAppearance(AppAppearance::light);
    EXPECT_EQ(seen, (std::vector{AppAppearance::system, AppAppearance::light}));
}

TEST_F(AppSettingsTests, InPlaceMutationAlwaysNotifiesAndWrites) {
    const auto settings = make();
    Recorder heard(*settings);
    settings->mutateNetworkMutedApps([](auto&) {});
    settings->mutateAiModels([](auto& models) { models["a"] = "b"; });
    settings->mutateSelectionAppearance([](auto& look) { look.isBold = true; });
    settings->mutateSelectionActions([](auto& buttons) { buttons.pop_back(); });
    settings->mutateMenuBarItems([](auto& items) { items[0].isEnabled = false; });
    const std::vector expected{Setting::networkMutedApps, Setting::aiModels, Setting::selectionAppearance,
                               Setting::selectionActions, Setting::menuBarItems};
    EXPECT_EQ(heard.willChange, expected);
    EXPECT_EQ(heard.changed, expected);

    EXPECT_EQ(store_->object("networkMutedApps"), PropertyValue(PropertyArray{}));
    const auto again = make();
    EXPECT_EQ(again->aiModels(), (AppSettings::ModelMap{{"a", "b"}}));
    EXPECT_TRUE(again->selectionAppearance().isBold);
    EXPECT_EQ(again->selectionActions().size(), SelectionAction::defaults().size() - 1);
    EXPECT_EQ(again->visibleMenuBarSections().front(), MenuBarSection::windowSnapping);
}

// Reading holds these within their bounds, so assignment does too: otherwise a value would
// change by itself at the next start.
TEST_F(AppSettingsTests, AssignmentHoldsTheReadingBounds) {
    struct Case {
        Setting setting;
        std::int64_t assigned, held;
    };
    const auto settings = make();
    for (const auto& c : {Case{Setting::clipboardMaximumItems, 900, 500}, Case{Setting::clipboardMaximumItems, 5, 10},
                          Case{Setting::clipboardMaximumItems, 10, 10}, Case{Setting::networkSampleSeconds, 0, 1},
                          Case{Setting::networkSampleSeconds, 120, 60}, Case{Setting::networkSampleSeconds, -3, 1}}) {
        SCOPED_TRACE(c.assigned);
        const bool items = c.setting == Setting::clipboardMaximumItems;
        if (items)
            settings->setClipboardMaximumItems(c.assigned);
        else
            settings->setNetworkSampleSeconds(c.assigned);
        EXPECT_EQ(items ? settings->clipboardMaximumItems() : settings->networkSampleSeconds(), c.held);
        EXPECT_EQ(store_->integer(items ? "clipboardMaximumItems" : "networkSampleSeconds"), c.held);
    }
}

// A port outside 1 to 65535 or a negative delay is refused: the value stays, nothing is
// written or notified, and the unified log says so.
TEST_F(AppSettingsTests, OutOfRangePortsAndNegativeDelaysAreRefused) {
    struct Case {
        std::string key;
        std::function<void(AppSettings&)> assign;
        std::function<std::int64_t(const AppSettings&)> read;
        std::int64_t kept;
    };
    const std::vector<Case> cases{
        {"servePort", [](auto& s) { s.setServePort(0); }, [](auto& s) { return s.servePort(); }, 8000},
        {"servePort", [](auto& s) { s.setServePort(65536); }, [](auto& s) { return s.servePort(); }, 8000},
        {"servePort", [](auto& s) { s.setServePort(-80); }, [](auto& s) { return s.servePort(); }, 8000},
        {"vaultLockSeconds", [](auto& s) { s.setVaultLockSeconds(-1); }, [](auto& s) { return s.vaultLockSeconds(); },
         300},
        {"vaultClipboardSeconds", [](auto& s) { s.setVaultClipboardSeconds(-45); },
         [](auto& s) { return s.vaultClipboardSeconds(); }, 45},
    };
    const auto settings = make();
    Recorder heard(*settings);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        log_.clear();
        c.assign(*settings);
        EXPECT_EQ(c.read(*settings), c.kept);
        EXPECT_FALSE(store_->object(c.key).has_value());
        const auto lines = log_.records();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].category, "core");
        EXPECT_EQ(lines[0].level, platform::LogLevel::notice);
        EXPECT_NE(lines[0].message.find(c.key), std::string::npos) << lines[0].message;
    }
    EXPECT_TRUE(heard.changed.empty());

    settings->setServePort(1);
    settings->setServePort(65535);
    EXPECT_EQ(store_->integer("servePort"), 65535);
}

TEST_F(AppSettingsTests, AFailedWriteKeepsTheValueAndLogsAnError) {
    const auto settings = make();
    Recorder heard(*settings);
    platform::files::flushWrites();
    platform::files::testing::failWritesAfter(0);
    settings->setAppearance(AppAppearance::dark);
    // The file writer saves later, off the main thread; its failure is logged there.
    EXPECT_FALSE(store_->synchronize());
    platform::files::testing::clearWriteFault();

    EXPECT_EQ(settings->appearance(), AppAppearance::dark);
    EXPECT_EQ(heard.changed, std::vector{Setting::appearance});
    const auto lines = log_.records();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const platform::LogRecord& line) {
        return line.category == "defaults" && line.level == platform::LogLevel::error &&
               line.message.find("Could not save preferences") != std::string::npos;
    }));

    settings->setAppearance(AppAppearance::dark);
    store_->reloadFromDisk();
    EXPECT_EQ(store_->string("appearance"), "dark") << "the next assignment saves it";
}

TEST_F(AppSettingsTests, LegacyFanBoostLevelIsRemovedAtEveryConstruction) {
    ASSERT_TRUE(store_->set("fanBoostLevel", std::int64_t{2}));
    make();
    EXPECT_FALSE(store_->object("fanBoostLevel").has_value());
    EXPECT_EQ(keysOf(store_->dictionaryRepresentation()), std::set<std::string>{"selectionActionsGeneration"});
}

TEST_F(AppSettingsTests, ButtonMerge) {
    const PropertyValue copySearch = bytesOf(R"([{"copy":{}}, {"search":{}}])");
    const PropertyValue merged = bytesOf(R"([{"copy":{}},{"search":{}},{"revealInFinder":{}}])");
    const PropertyValue zero(std::int64_t{0}), one(std::int64_t{1}), four(std::int64_t{4});
    const PropertyValue noArray = bytesOf(R"({"copy":{}})"), asText(R"([{"copy":{}}])");
    const PropertyValue withUnknown = bytesOf(R"([{"future":{}}, {"copy":{}}, {"copy":true}])");
    const PropertyValue unknownAfter = bytesOf(R"([{"copy":{}},{"revealInFinder":{}},{"future":{}},{"copy":true}])");
    struct Case {
        std::string name;
        std::optional<PropertyValue> storedList, storedGeneration;
        std::vector<SelectionAction> shown;
        std::optional<PropertyValue> listAfter, generationAfter;
    };
    const auto copy = SelectionAction::copy(), search = SelectionAction::search(),
               reveal = SelectionAction::revealInFinder();
    const auto defaults = SelectionAction::defaults();
    // clang-format off
    const std::vector<Case> cases{
        {"no list",                                {},          {},    defaults,               {},           one},
        {"list before generation 1",               copySearch,  {},    {copy, search, reveal}, merged,       one},
        {"generation 0",                           copySearch,  zero,  {copy, search, reveal}, merged,       one},
        {"list at generation 1 is left as stored", copySearch,  one,   {copy, search},         copySearch,   one},
        {"generation of a later build",            copySearch,  four,  {copy, search},         copySearch,   four},
        {"generation as text counts as 0",         copySearch,  "1",   {copy, search, reveal}, merged,       one},
        {"list that is no array",                  noArray,     {},    defaults,               noArray,      one},
        {"list stored as text",                    asText,      {},    defaults,               asText,       one},
        {"unknown entries go after the buttons",   withUnknown, {},    {copy, reveal},         unknownAfter, one},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto store = freshStore();
        if (c.storedList) {
            ASSERT_TRUE(store->set("selectionActions", *c.storedList));
        }
        if (c.storedGeneration) {
            ASSERT_TRUE(store->set("selectionActionsGeneration", *c.storedGeneration));
        }

        EXPECT_EQ(make(store)->selectionActions(), c.shown);
        EXPECT_EQ(store->object("selectionActions"), c.listAfter);
        EXPECT_EQ(store->object("selectionActionsGeneration"), c.generationAfter);
    }
}

TEST_F(AppSettingsTests, RemovedRevealButtonStaysRemoved) {
    ASSERT_TRUE(store_->set("selectionActions", bytesOf(R"([{"copy":{}}])")));
    make()->mutateSelectionActions([](auto& buttons) { std::erase(buttons, SelectionAction::revealInFinder()); });
    EXPECT_EQ(make()->selectionActions(), std::vector{SelectionAction::copy()});
}

TEST_F(AppSettingsTests, UnreadableButtonsAreReportedAtEveryConstructionAndSavedBack) {
    ASSERT_TRUE(store_->set("selectionActionsGeneration", std::int64_t{1}));
    ASSERT_TRUE(store_->set("selectionActions", bytesOf(R"([{"copy":true},{"sum":{}},{"later":{"x":1}}])")));
    const auto settings = make();
    EXPECT_TRUE(log_.contains("core", "Kept 2 selection buttons this build cannot read"));
    EXPECT_EQ(occurrences(notes(), "[selection] kept 2 buttons this build cannot read; they are saved back unchanged"),
              1u);

    settings->setSelectionActions({SelectionAction::lookUp()});
    EXPECT_EQ(store_->object("selectionActions"),
              PropertyValue(bytesOf(R"([{"lookUp":{}},{"copy":true},{"later":{"x":1}}])")));

    log_.clear();
    settings->reload();
    EXPECT_TRUE(log_.contains("core", "Kept 2 selection buttons this build cannot read"));
    EXPECT_EQ(occurrences(notes(), "[selection] kept 2 buttons"), 2u);
    EXPECT_EQ(settings->selectionActions(), std::vector{SelectionAction::lookUp()});
}

TEST_F(AppSettingsTests, ReloadNotifiesOnlyChangedSettingsAndWritesNothingBack) {
    ASSERT_TRUE(store_->set("fanBoostLevel", std::int64_t{1}));
    const auto settings = make();
    settings->setMenuBarItems(MenuBarLayout::normalized({{MenuBarSection::fans, false}}));
    ASSERT_EQ(occurrences(notes(), "[menu] layout saved — hidden: fans"), 1u);

    // Another component writes into the store, including values that read back as the defaults.
    platform::Defaults other(store_->domain());
    ASSERT_TRUE(other.set("appearance", "dark"));
    ASSERT_TRUE(other.set("clipboardMaximumItems", std::int64_t{9000}));
    ASSERT_TRUE(other.set("menuBarIconStyle", "Gestures"));
    ASSERT_TRUE(other.set("fanBoostLevel", std::int64_t{3}));
    auto expectedStore = store_->dictionaryRepresentation();
    expectedStore.erase("fanBoostLevel");

    Recorder heard(*settings);
    settings->reload();
    EXPECT_EQ(heard.willChange, (std::vector{Setting::clipboardMaximumItems, Setting::appearance}));
    EXPECT_EQ(heard.changed, heard.willChange);
    EXPECT_EQ(settings->appearance(), AppAppearance::dark);
    EXPECT_EQ(settings->clipboardMaximumItems(), 500);
    EXPECT_EQ(store_->dictionaryRepresentation(), expectedStore)
        << "only the inner construction touched the store: it removed the legacy key";
    EXPECT_EQ(occurrences(notes(), "[menu] layout saved — hidden: fans"), 2u) << "one note per reload";

    // After the reload assignments write again.
    ASSERT_TRUE(store_->remove("appearance"));
    settings->setAppearance(AppAppearance::dark);
    EXPECT_EQ(store_->string("appearance"), "dark");
}

// Observers of several settings see a reload's changes in its own order, which is not the
// declaration order.
TEST_F(AppSettingsTests, ReloadAssignsInItsOwnOrder) {
    const auto settings = make();
    const std::vector<std::function<void(AppSettings&)>> changes{
        [](auto& s) { s.setMenuBarIconStyle(MenuBarIconStyle::command); },
        [](auto& s) { s.setMenuBarReadout(MenuBarReadout::fanSpeed); },
        [](auto& s) { s.setClipboardEnabled(false); },
        [](auto& s) { s.setClipboardMaximumItems(20); },
        [](auto& s) { s.setClipboardClearOnQuit(true); },
        [](auto& s) { s.setNetworkMonitorEnabled(true); },
        [](auto& s) { s.setNetworkAlertMode(NetworkAlertMode::off); },
        [](auto& s) { s.setNetworkSampleSeconds(9); },
        [](auto& s) { s.setNetworkMutedApps({"/bin/a"}); },
        [](auto& s) { s.setNetworkLearningStartedAt(5); },
        [](auto& s) { s.setAppearance(AppAppearance::light); },
        [](auto& s) { s.setHasCompletedWelcome(true); },
        [](auto& s) { s.setWindowSnappingEnabled(false); },
        [](auto& s) { s.setSelectionMode(SelectionMode::automatic); },
        [](auto& s) { s.setSelectionActions({SelectionAction::sum()}); },
        [](auto& s) { s.setShowConfirmations(false); },
        [](auto& s) { s.setCopyOnSelect(true); },
        [](auto& s) { s.setServeFolder("/srv"); },
        [](auto& s) { s.setServePort(8080); },
        [](auto& s) { s.setServeOnNetwork(true); },
        [](auto& s) { s.setNotepadPresentation(NotepadPresentation::window); },
        [](auto& s) { s.setVaultLockSeconds(60); },
        [](auto& s) { s.setVaultClipboardSeconds(10); },
        [](auto& s) {
            s.setSelectionAppearance({SelectionBarSize::large, SelectionBarLabels::both, true});
        },
        [](auto& s) { s.setAiProvider("local"); },
        [](auto& s) {
            s.setAiModels({{"local", "small"}});
        },
        [](auto& s) { s.setAiBaseURL("http://127.0.0.1:9"); },
        [](auto& s) { s.setTranslateInto("French"); },
        [](auto& s) { s.setSearchEngine(SearchEngine::bing()); },
        [](auto& s) {
            s.setMenuBarItems(MenuBarLayout::normalized({{MenuBarSection::vault, false}}));
        },
    };
    // Another object over the same domain stands in for a restore writing the store.
    const auto writer = make(std::make_shared<platform::Defaults>(store_->domain()));
    for (const auto& change : changes) change(*writer);

    Recorder heard(*settings);
    settings->reload();
    const std::vector expected{
        Setting::menuBarIconStyle,
        Setting::menuBarReadout,
        Setting::isClipboardEnabled,
        Setting::clipboardMaximumItems,
        Setting::clipboardClearOnQuit,
        Setting::isNetworkMonitorEnabled,
        Setting::networkAlertMode,
        Setting::networkSampleSeconds,
        Setting::networkMutedApps,
        Setting::networkLearningStartedAt,
        Setting::appearance,
        Setting::hasCompletedWelcome,
        Setting::isWindowSnappingEnabled,
        Setting::selectionMode,
        Setting::selectionActions,
        Setting::selectionAppearance,
        Setting::copyOnSelect,
        Setting::notepadPresentation,
        Setting::vaultLockSeconds,
        Setting::vaultClipboardSeconds,
        Setting::serveFolder,
        Setting::servePort,
        Setting::serveOnNetwork,
        Setting::showConfirmations,
        Setting::aiProvider,
        Setting::aiModels,
        Setting::aiBaseURL,
        Setting::translateInto,
        Setting::searchEngine,
        Setting::menuBarItems,
    };
    EXPECT_EQ(heard.changed, expected);
    EXPECT_EQ(heard.willChange, expected);
}

TEST_F(AppSettingsTests, ReloadAfterARestoreOfOldButtonsRunsTheMergeWrites) {
    const auto settings = make();
    ASSERT_TRUE(store_->set("selectionActions", bytesOf(R"([{"sum":{}}])")));
    ASSERT_TRUE(store_->set("selectionActionsGeneration", std::int64_t{0}));
    Recorder heard(*settings);
    settings->reload();
    EXPECT_EQ(heard.changed, std::vector{Setting::selectionActions});
    EXPECT_EQ(settings->selectionActions(), (std::vector{SelectionAction::sum(), SelectionAction::revealInFinder()}));
    EXPECT_EQ(store_->object("selectionActions"), PropertyValue(bytesOf(R"([{"sum":{}},{"revealInFinder":{}}])")));
    EXPECT_EQ(store_->integer("selectionActionsGeneration"), 1);
}

TEST_F(AppSettingsTests, EveryLayoutSaveIsNotedEvenUnchanged) {
    const auto settings = make();
    const auto layout = MenuBarLayout::normalized({{MenuBarSection::vault, false}, {MenuBarSection::clipboard, false}});
    settings->setMenuBarItems(layout);
    settings->setMenuBarItems(layout);
    EXPECT_EQ(occurrences(notes(), "[menu] layout saved — hidden: vault, clipboard\n"), 2u);
    EXPECT_EQ(settings->visibleMenuBarSections().size(), 9u);
}

TEST_F(AppSettingsTests, Describe) {
    using S = MenuBarSection;
    EXPECT_EQ(AppSettings::describe({}), "nothing hidden");
    EXPECT_EQ(AppSettings::describe(MenuBarLayout::default_()), "nothing hidden");
    EXPECT_EQ(AppSettings::describe({{S::clipboard, false}, {S::fans, true}, {S::vault, false}}),
              "hidden: clipboard, vault");
    EXPECT_EQ(AppSettings::describe({{S::masterToggle, false}}), "hidden: masterToggle");
}

TEST_F(AppSettingsTests, VisibleSectionsKeepOrderAndDuplicates) {
    const auto settings = make();
    using S = MenuBarSection;
    settings->setMenuBarItems({{S::notepad, true}, {S::fans, false}, {S::notepad, true}, {S::vault, true}});
    EXPECT_EQ(settings->visibleMenuBarSections(), (std::vector{S::notepad, S::notepad, S::vault}));
}

}  // namespace
}  // namespace pellory
