#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <unordered_set>

#include "CoreKit/selection/CopyOnSelectDecision.h"
#include "CoreKit/selection/SelectionAction.h"
#include "CoreKit/selection/SelectionMode.h"
#include "CoreKit/settings/NotepadPresentation.h"
#include "PlatformKit/testing/TemporaryHome.h"

namespace pellory {
namespace {

std::optional<std::string> urlText(const std::optional<platform::URL>& url) {
    return url ? std::optional(url->absoluteString()) : std::nullopt;
}

std::vector<std::string> actionIds(const std::vector<SelectionAction>& actions) {
    std::vector<std::string> result;
    for (const auto& action : actions) result.push_back(action.id());
    return result;
}

TEST(SelectionAction, BuiltInTable) {
    struct Row {
        const char* id;
        const char* title;
        const char* shortTitle;
        const char* image;  // nullptr: a symbol of our own choosing, told apart from the others
        bool inPlace;
    };
    const Row rows[] = {
        {"copy", "Copy as Text", "Copy", "doc.on.doc", false},
        {"search", "Search", "Search", "magnifyingglass", false},
        {"openLink", "Open Link", "Open Link", "arrow.up.right.square", false},
        {"lookUp", "Look Up", "Look Up", "character.book.closed", false},
        {"sum", "Sum", "Sum", "sum", true},
        {"askAI", "Ask AI", "Ask AI", nullptr, true},
        {"translate", "Translate", "Translate", "character.bubble", true},
        {"sendToNotepad", "Add to Note", "Add to Note", "note.text.badge.plus", false},
        {"revealInFinder", "Open in File Manager", "Open in File Manager", "folder", false},
    };
    const auto& builtIns = SelectionAction::builtIns();
    ASSERT_EQ(builtIns.size(), std::size(rows));
    std::set<std::string> images;
    for (std::size_t i = 0; i < builtIns.size(); ++i) {
        const auto& action = builtIns[i];
        SCOPED_TRACE(rows[i].id);
        EXPECT_EQ(action.caseIndex(), i);
        EXPECT_EQ(action.id(), rows[i].id);
        EXPECT_EQ(action.title(), rows[i].title);
        EXPECT_EQ(action.shortTitle(), rows[i].shortTitle);
        if (rows[i].image) {
            EXPECT_EQ(action.systemImageName(), rows[i].image);
        }
        EXPECT_FALSE(action.systemImageName().empty());
        images.emplace(action.systemImageName());
        EXPECT_EQ(action.showsResultInPlace(), rows[i].inPlace);
        EXPECT_EQ(action.isDefault(), i == 0);
    }
    EXPECT_EQ(images.size(), builtIns.size()) << "each button has its own symbol";
    EXPECT_EQ(actionIds(SelectionAction::defaults()),
              (std::vector<std::string>{"copy", "search", "openLink", "lookUp", "sum", "revealInFinder"}));
    EXPECT_EQ(SelectionAction::currentGeneration, 1);

    const auto custom = SelectionAction::custom("Maps", "https://maps.example/?q={text}");
    EXPECT_EQ(custom.id(), "custom:Maps:https://maps.example/?q={text}");
    EXPECT_EQ(custom.title(), "Maps");
    EXPECT_EQ(custom.shortTitle(), "Maps");
    EXPECT_EQ(custom.systemImageName(), "link");
    EXPECT_FALSE(custom.isDefault());
    EXPECT_FALSE(custom.showsResultInPlace());
    EXPECT_EQ(custom.caseIndex(), 9u);
}

TEST(SelectionAction, CustomIdsNeverCollideForDifferentPairs) {
    const auto id = [](const char* title, const char* urlTemplate) {
        return SelectionAction::custom(title, urlTemplate).id();
    };
    EXPECT_NE(id("A", "B:C"), id("A:B", "C"));
    EXPECT_NE(id("A%3AB", "C"), id("A:B", "C"));
    EXPECT_NE(id("", ":C"), id(":", "C"));
    EXPECT_EQ(id("A:B", "C"), id("A:B", "C"));
    EXPECT_EQ(id("A", "B:C"), "custom:A:B:C");
    EXPECT_EQ(id("A:B", "C"), "custom:A%3AB:C");
    EXPECT_EQ(id("100%", "C"), "custom:100%25:C");
}

TEST(SelectionAction, EqualityAndHashing) {
    const std::unordered_set<SelectionAction> set{
        SelectionAction::copy(),           SelectionAction::copy(),           SelectionAction::custom("A", "B"),
        SelectionAction::custom("A", "B"), SelectionAction::custom("A", "C"), SelectionAction::custom("B", "A"),
    };
    EXPECT_EQ(set.size(), 4u);
    EXPECT_NE(SelectionAction::custom("A", "B"), SelectionAction::custom("B", "A"));
}

TEST(SelectionAction, PercentEncoding) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"abcXYZ019", "abcXYZ019"},
        {"a b", "a%20b"},
        {"-_.~", "%2D%5F%2E%7E"},
        {"café", "caf%C3%A9"},
        {"+&=?/#%", "%2B%26%3D%3F%2F%23%25"},
        {"\n", "%0A"},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input);
        EXPECT_EQ(SelectionAction::encode(input), expected);
    }
}

TEST(SelectionAction, URLs) {
    const auto google = SearchEngine::google();
    struct Case {
        SelectionAction action;
        const char* text;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {SelectionAction::copy(), "https://x.example", std::nullopt},
        {SelectionAction::sum(), "1 2", std::nullopt},
        {SelectionAction::askAI(), "why", std::nullopt},
        {SelectionAction::translate(), "hola", std::nullopt},
        {SelectionAction::sendToNotepad(), "note", std::nullopt},
        {SelectionAction::revealInFinder(), "/tmp", std::nullopt},
        {SelectionAction::search(), "a b", "https://www.google.com/search?q=a%20b"},
        {SelectionAction::search(), "", "https://www.google.com/search?q="},
        {SelectionAction::search(), " x ", "https://www.google.com/search?q=%20x%20"},
        {SelectionAction::lookUp(), "café", "dict://caf%C3%A9"},
        {SelectionAction::lookUp(), "a b!", "dict://a%20b%21"},
        {SelectionAction::custom("App", "myapp://{text}"), "x/y", "myapp://x%2Fy"},
        {SelectionAction::openLink(), "see https://x.example/a, then", "https://x.example/a"},
        {SelectionAction::openLink(), "mailto:a@b.com", std::nullopt},
        {SelectionAction::custom("Maps", "https://maps.example/?q={text}&again={text}"), "a b",
         "https://maps.example/?q=a%20b&again=a%20b"},
        {SelectionAction::custom("Home", "https://home.example/"), "ignored", "https://home.example/"},
        {SelectionAction::custom("Broken", "not a url {text}"), "x", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action.id() + " / " + c.text);
        EXPECT_EQ(urlText(c.action.url(c.text, google)), c.expected);
    }
    const auto engine = SearchEngine::custom("https://find.example/{text}");
    EXPECT_EQ(SelectionAction::search().url("q", engine), engine.url("q"));
}

TEST(SelectionAction, Applies) {
    platform::testing::TemporaryHome home;
    std::filesystem::create_directories(home.path() / "Documents");
    const auto homePath = home.path().string();

    struct Case {
        SelectionAction action;
        std::string text;
        bool expected;
    };
    const Case cases[] = {
        {SelectionAction::revealInFinder(), "~/Documents", true},
        {SelectionAction::revealInFinder(), "'" + homePath + "/Documents/'.", true},
        {SelectionAction::revealInFinder(), "~/Missing", false},
        {SelectionAction::revealInFinder(), "Documents", false},
        {SelectionAction::openLink(), "go to www.example.com", true},
        {SelectionAction::openLink(), "write to a@example.com", false},
        {SelectionAction::openLink(), "plain words", false},
        {SelectionAction::copy(), "x", true},
        {SelectionAction::copy(), " \n\t", false},
        {SelectionAction::search(), "", false},
        {SelectionAction::sum(), "3 4", true},
        {SelectionAction::custom("T", "https://t.example/{text}"), "y", true},
        {SelectionAction::custom("T", "https://t.example/{text}"), "\u2003", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action.id() + " / " + c.text);
        EXPECT_EQ(c.action.applies(c.text, homePath), c.expected);
    }

    // A caller that must not touch the disk answers from what it knows.
    std::vector<std::string> asked;
    const auto known = [&](const std::string& path) -> std::optional<SelectionPath::Kind> {
        asked.push_back(path);
        return SelectionPath::Kind::file;
    };
    EXPECT_TRUE(SelectionAction::revealInFinder().applies("~/nowhere.txt", "/Users/me", known));
    EXPECT_FALSE(SelectionAction::revealInFinder().applies("nowhere.txt", "/Users/me", known));
    EXPECT_EQ(asked, (std::vector<std::string>{"/Users/me/nowhere.txt"}));
}

TEST(SelectionAction, GenerationMerge) {
    const std::vector<SelectionAction> copySearch{SelectionAction::copy(), SelectionAction::search()};
    struct Case {
        std::vector<SelectionAction> stored;
        std::int64_t generation;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {copySearch, 0, {"copy", "search", "revealInFinder"}},
        {copySearch, -3, {"copy", "search", "revealInFinder"}},
        {copySearch, 1, {"copy", "search"}},
        {copySearch, 7, {"copy", "search"}},
        {{}, 0, {"revealInFinder"}},
        {{SelectionAction::revealInFinder(), SelectionAction::copy()}, 0, {"revealInFinder", "copy"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.generation);
        EXPECT_EQ(actionIds(SelectionAction::addingBuiltIns(c.stored, c.generation)), c.expected);
    }
}

TEST(SelectionMode, Table) {
    const std::tuple<SelectionMode, const char*, const char*> rows[] = {
        {SelectionMode::off, "off", "Off"},
        {SelectionMode::onDemand, "onDemand", "Only when I ask for it"},
        {SelectionMode::automatic, "automatic", "Whenever I select text"},
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const auto& [mode, raw, name] = rows[i];
        EXPECT_EQ(allSelectionModes[i], mode);
        EXPECT_EQ(rawValue(mode), raw);
        EXPECT_EQ(id(mode), raw);
        EXPECT_EQ(selectionModeNamed(raw), mode);
        EXPECT_EQ(displayName(mode), name);
    }
    EXPECT_EQ(explanation(SelectionMode::off), "The selection bar never appears.");
    EXPECT_EQ(explanation(SelectionMode::onDemand),
              "Bind “Show selection bar” to a gesture or shortcut, then use it with text selected. Nothing appears "
              "until you ask.");
    EXPECT_EQ(selectionModeNamed("Off"), std::nullopt);
    EXPECT_EQ(selectionModeNamed("on-demand"), std::nullopt);
}

TEST(NotepadPresentation, Table) {
    EXPECT_EQ(allNotepadPresentations.size(), 2u);
    EXPECT_EQ(notepadPresentationNamed("window"), NotepadPresentation::window);
    EXPECT_EQ(notepadPresentationNamed("underMenuBar"), NotepadPresentation::underMenuBar);
    EXPECT_EQ(notepadPresentationNamed("Window"), std::nullopt);
    EXPECT_EQ(rawValue(NotepadPresentation::underMenuBar), "underMenuBar");
    EXPECT_EQ(displayName(NotepadPresentation::window), "In its own window");
    EXPECT_EQ(displayName(NotepadPresentation::underMenuBar), "Under the tray icon");
    EXPECT_EQ(explanation(NotepadPresentation::underMenuBar),
              "Drops out of the Pellory icon, where confirmations appear, and hides when another program takes the "
              "focus. What you typed is saved before it goes.");
}

TEST(CopyOnSelectDecision, Rules) {
    const std::string settingOff = "“Copy every selection automatically” is off in Settings › Selection";
    const std::tuple<bool, SelectionMode, bool, std::string> cases[] = {
        {false, SelectionMode::automatic, false, settingOff},
        {false, SelectionMode::off, false, settingOff},
        {true, SelectionMode::off, false, "the bar is set to “Off”, and this applies only to “Whenever I select text”"},
        {true, SelectionMode::onDemand, false,
         "the bar is set to “Only when I ask for it”, and this applies only to “Whenever I select text”"},
        {true, SelectionMode::automatic, true, ""},
    };
    for (const auto& [isEnabled, mode, shouldCopy, reason] : cases) {
        SCOPED_TRACE(rawValue(mode));
        const CopyOnSelectDecision decision(isEnabled, mode);
        EXPECT_EQ(decision.shouldCopy, shouldCopy);
        EXPECT_EQ(decision.reason, reason);
    }
}

}  // namespace
}  // namespace pellory
