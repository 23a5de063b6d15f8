// The rules the Selection tab works out from the settings, without a window.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Pellory/selection/tab/SelectionPaneModel.h"

namespace pellory::selection {
namespace {

namespace Model = SelectionPaneModel;

std::vector<std::string> idsOf(const std::vector<SelectionAction>& actions) {
    std::vector<std::string> ids;
    for (const auto& action : actions) ids.push_back(action.id());
    return ids;
}

TEST(SelectionPaneModel, PreviewShowsAtMostFourAndTheDefaultsWhenEmpty) {
    const auto seven = std::vector<SelectionAction>{
        SelectionAction::askAI(),  SelectionAction::search(), SelectionAction::sum(),     SelectionAction::translate(),
        SelectionAction::lookUp(), SelectionAction::copy(),   SelectionAction::openLink()};
    struct Case {
        std::vector<SelectionAction> actions;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {seven, {"askAI", "search", "sum", "translate"}},
        {{seven.begin(), seven.begin() + 4}, {"askAI", "search", "sum", "translate"}},
        {{SelectionAction::sum()}, {"sum"}},
        {{}, {"copy", "search", "openLink", "lookUp", "sum", "revealInFinder"}},
    };
    for (const auto& c : cases) EXPECT_EQ(idsOf(Model::previewActions(c.actions)), c.expected) << c.actions.size();
}

TEST(SelectionPaneModel, MissingDefaultsKeepTheBuiltInsOrder) {
    EXPECT_EQ(idsOf(Model::missingDefaults(SelectionAction::builtIns())), std::vector<std::string>{});
    EXPECT_EQ(idsOf(Model::missingDefaults({})), idsOf(SelectionAction::builtIns()));
    EXPECT_EQ(idsOf(Model::missingDefaults({SelectionAction::translate(), SelectionAction::custom("Copy", "x"),
                                            SelectionAction::copy(), SelectionAction::sum(), SelectionAction::search(),
                                            SelectionAction::openLink(), SelectionAction::lookUp()})),
              (std::vector<std::string>{"askAI", "sendToNotepad", "revealInFinder"}));
}

TEST(SelectionPaneModel, SearchExampleAndTheReasonAnAddressIsRefused) {
    EXPECT_EQ(Model::examplePreview(SearchEngine::custom("https://s.example/find?q={text}")),
              "https://s.example/find?q=hello%20world");
    EXPECT_NE(Model::examplePreview(SearchEngine::duckDuckGo()).find("hello%20world"), std::string::npos);
    EXPECT_EQ(Model::examplePreview(SearchEngine::custom("not an address {text}")), "Not a usable address yet");
    EXPECT_EQ(Model::customEngineProblem("https://s.example/find"),
              "Add {text} where the selected text should go, or every search opens the same page.");
    EXPECT_EQ(Model::customEngineProblem("ftp://{text}"),
              "That is not a web address. It needs to start with https:// and name a site.");
    EXPECT_EQ(Model::storedTemplate(" \thttps://s.example/?q={text}\n "), "https://s.example/?q={text}");
}

TEST(SelectionPaneModel, CustomButtonNeedsATitleAndAnAddressWithText) {
    struct Case {
        const char* title;
        const char* urlTemplate;
        bool valid;
    };
    const Case cases[] = {
        {"Translate", "https://t.example/?text={text}", true},
        {"  Dict  ", "https://d.example/{text}", true},
        {"   ", "https://t.example/?text={text}", false},
        {"\u00a0\t", "https://t.example/?text={text}", false},
        {"Translate", "https://t.example/?text=", false},
        {"Mail", "mailto:{text}", true},  // the scheme and host are the search field's concern, not this one's
        {"Translate", "{text}", false},
        {"Translate", " https://t.example/?text={text}", false},  // checked as typed
        {"Translate", "https://t.example/?text={text} and spaces", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Model::isCustomValid(c.title, c.urlTemplate), c.valid) << c.title << " | " << c.urlTemplate;
    EXPECT_EQ(Model::trimmingLineSpace("  Look it up\t"), "Look it up");
}

TEST(SelectionPaneModel, KeyMaskShowsNoMoreThanItsEnds) {
    const std::string dot = "\u2022";
    auto dots = [&](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += dot;
        return s;
    };
    struct Case {
        std::string key;
        std::string expected;
    };
    const Case cases[] = {
        {"", dots(4)},
        {"ab", dots(4)},
        {"0123456789", dots(10)},
        {"sk-0123456789", "sk-0" + dots(8) + "6789"},
        {"abcd\U0001F1EB\U0001F1F7efgh12", "abcd" + dots(8) + "gh12"},  // a flag is one character
    };
    for (const auto& c : cases) EXPECT_EQ(Model::maskedKey(c.key), c.expected) << c.key;
}

TEST(SelectionPaneModel, ProviderModelAndKeyTexts) {
    EXPECT_EQ(Model::chosenProvider("nonsense"), ai::AIProvider::anthropic);
    EXPECT_EQ(Model::chosenProvider("gemini"), ai::AIProvider::gemini);
    const std::map<std::string, std::string> models{{"anthropic", ""}, {"custom", "local-7b"}};
    EXPECT_EQ(Model::currentModel(models, ai::AIProvider::anthropic), "");
    EXPECT_EQ(Model::currentModel(models, ai::AIProvider::custom), "local-7b");
    EXPECT_EQ(Model::currentModel(models, ai::AIProvider::openAI), ai::provider::defaultModel(ai::AIProvider::openAI));
    EXPECT_EQ(Model::modelPrompt(ai::AIProvider::custom), "Load models, or type an id");
    EXPECT_EQ(Model::modelPrompt(ai::AIProvider::anthropic), ai::provider::defaultModel(ai::AIProvider::anthropic));
    EXPECT_EQ(Model::keyDescription(Model::KeyState::stored, ai::AIProvider::openAI),
              "A key for OpenAI is in your keyring. Pellory never writes it to a file, and never logs what you "
              "select or what comes back.");
    EXPECT_EQ(Model::keyDescription(Model::KeyState::failed, ai::AIProvider::openAI),
              "The key could not be saved to the keyring.");
    EXPECT_EQ(Model::keyDescription(Model::KeyState::none, ai::AIProvider::openAI),
              "No key yet. Ask AI and Translate will say so rather than failing quietly.");
    EXPECT_EQ(Model::keyDescription(Model::KeyState::unknown, ai::AIProvider::openAI), "Checking the keyring\u2026");
}

TEST(SelectionPaneModel, BaseURLMustBeHttpsExceptOnThisComputer) {
    const std::string notAddress = "That is not a web address. It needs to start with https:// and name a server.";
    const std::string plainHttp =
        "Plain http:// is allowed only for a model on this computer (127.0.0.1, localhost or [::1]). Any other "
        "server needs https://, so that your key never travels unencrypted.";
    const std::string extras = "The base URL ends with its path, like /v1: it takes no query, fragment or user name.";
    struct Case {
        const char* url;
        std::optional<std::string> problem;
    };
    const Case cases[] = {
        {"", std::nullopt},
        {"https://gateway.example/v1", std::nullopt},
        {"  https://gateway.example/v1/\t", std::nullopt},
        {"http://127.0.0.1:11434/v1", std::nullopt},
        {"http://localhost:8080/v1", std::nullopt},
        {"http://LOCALHOST/v1", std::nullopt},
        {"http://[::1]:8080/v1", std::nullopt},
        {"http://gateway.example/v1", plainHttp},
        {"http://127.0.0.2/v1", plainHttp},
        {"http://localhost.example.com/v1", plainHttp},
        {"ftp://gateway.example/v1", notAddress},
        {"gateway.example/v1", notAddress},
        {"https:///v1", notAddress},
        {"https://gateway.example/v1?key=1", extras},
        {"https://me@gateway.example/v1", extras},
    };
    for (const auto& c : cases) EXPECT_EQ(Model::baseURLProblem(c.url), c.problem) << c.url;
}

TEST(SelectionPaneModel, MarkupBoldsOnlyStarredWords) {
    EXPECT_EQ(Model::markup("Add **Show selection bar** <now> & **~/**"),
              "Add <b>Show selection bar</b> &lt;now&gt; &amp; <b>~/</b>");
}

}  // namespace
}  // namespace pellory::selection
