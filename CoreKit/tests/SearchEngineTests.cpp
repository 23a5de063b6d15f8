#include <gtest/gtest.h>

#include <unordered_set>

#include "CoreKit/selection/SearchEngine.h"

namespace pellory {
namespace {

// The fixed engines in order, with their names and the path and query each search takes; the
// host is each engine's own search host, so it is only held to be https and valid.
TEST(SearchEngine, FixedEnginesTable) {
    struct Row {
        SearchEngine engine;
        const char* id;
        const char* displayName;
        const char* pathAndQuery;
        bool hasNote;
    };
    const Row rows[] = {
        {SearchEngine::duckDuckGo(), "duckduckgo", "DuckDuckGo", "/?q={text}", true},
        {SearchEngine::google(), "google", "Google", "/search?q={text}", false},
        {SearchEngine::bing(), "bing", "Bing", "/search?q={text}", false},
        {SearchEngine::brave(), "brave", "Brave Search", "/search?q={text}", false},
        {SearchEngine::startpage(), "startpage", "Startpage", "/sp/search?query={text}", false},
        {SearchEngine::ecosia(), "ecosia", "Ecosia", "/search?q={text}", false},
        {SearchEngine::kagi(), "kagi", "Kagi", "/search?q={text}", true},
        {SearchEngine::wikipedia(), "wikipedia", "Wikipedia", "/w/index.php?search={text}", true},
    };
    ASSERT_EQ(SearchEngine::allCases().size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const auto& row = rows[i];
        SCOPED_TRACE(row.id);
        EXPECT_EQ(SearchEngine::allCases()[i], row.engine);
        EXPECT_EQ(row.engine.caseIndex(), i);
        EXPECT_EQ(row.engine.id(), row.id);
        EXPECT_EQ(row.engine.displayName(), row.displayName);
        const std::string templateText = row.engine.templateText();
        EXPECT_TRUE(templateText.starts_with("https://")) << templateText;
        const auto path = templateText.find('/', std::string_view("https://").size());
        ASSERT_NE(path, std::string::npos) << templateText;
        EXPECT_GT(path, std::string_view("https://").size()) << "a host: " << templateText;
        EXPECT_EQ(templateText.substr(path), row.pathAndQuery);
        EXPECT_TRUE(SearchEngine::isValidTemplate(templateText));
        EXPECT_EQ(row.engine.note().has_value(), row.hasNote);
    }
    EXPECT_EQ(SearchEngine::kagi().note(),
              "Kagi is a paid service — searches open its site and it will ask you to sign in.");
    EXPECT_EQ(SearchEngine(), SearchEngine::duckDuckGo());
}

TEST(SearchEngine, CustomEnginesShareAnIdButDifferByTemplate) {
    const auto a = SearchEngine::custom("https://a.example/?q={text}");
    const auto b = SearchEngine::custom("https://b.example/?q={text}");
    EXPECT_EQ(a.id(), "custom");
    EXPECT_EQ(b.id(), "custom");
    EXPECT_EQ(a.displayName(), "Custom");
    EXPECT_EQ(a.note(), std::nullopt);
    EXPECT_NE(a, b);
    EXPECT_EQ(a, SearchEngine::custom("https://a.example/?q={text}"));
    const std::unordered_set<SearchEngine> set{a, b, SearchEngine::custom("https://a.example/?q={text}"),
                                               SearchEngine::google(), SearchEngine::google()};
    EXPECT_EQ(set.size(), 3u);
}

TEST(SearchEngine, URLs) {
    struct Case {
        SearchEngine engine;
        const char* text;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {SearchEngine::google(), "a b", "https://www.google.com/search?q=a%20b"},
        {SearchEngine::wikipedia(), "", "https://en.wikipedia.org/w/index.php?search="},
        {SearchEngine::duckDuckGo(), " café-1.0~_ ", "https://duckduckgo.com/?q=%20caf%C3%A9%2D1%2E0%7E%5F%20"},
        {SearchEngine::startpage(), "a+b&c=d", "https://www.startpage.com/sp/search?query=a%2Bb%26c%3Dd"},
        {SearchEngine::custom("https://x.example/{text}?again={text}"), "q r", "https://x.example/q%20r?again=q%20r"},
        {SearchEngine::custom("https://x.example/fixed"), "anything", "https://x.example/fixed"},
        {SearchEngine::custom("not a url {text}"), "x", std::nullopt},
        {SearchEngine::custom(""), "x", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.engine.templateText() + " / " + c.text);
        const auto url = c.engine.url(c.text);
        EXPECT_EQ(url ? std::optional(url->absoluteString()) : std::nullopt, c.expected);
    }
}

TEST(SearchEngine, TemplateValidation) {
    const std::pair<const char*, bool> cases[] = {
        {"https://search.example/?q={text}", true},
        {"  https://search.example/?q={text}\n", true},
        {"HTTPS://search.example/?q={text}", true},
        {"http://search.example/find/{text}", true},
        {"https://search.example/?q=", false},
        {"ftp://search.example/?q={text}", false},
        {"https://{text}.example/", false},
        {"https://search.example{text}/", false},
        {"https:///?q={text}", false},
        {"search.example/?q={text}", false},
        {"{text}", false},
        {"", false},
        {"https://search.example/?q={Text}", false},
    };
    for (const auto& [templateText, valid] : cases) {
        SCOPED_TRACE(templateText);
        EXPECT_EQ(SearchEngine::isValidTemplate(templateText), valid);
    }
}

TEST(SearchEngine, StoredFormRoundTrips) {
    for (const auto& engine : SearchEngine::allCases()) {
        SCOPED_TRACE(engine.id());
        EXPECT_EQ(SearchEngine::decode(engine.encoded()), engine);
    }
    EXPECT_EQ(SearchEngine::duckDuckGo().encoded(), R"({"duckDuckGo":{}})");
    const auto custom = SearchEngine::custom("  https://x.example/?q={text} ");
    EXPECT_EQ(custom.encoded(), R"({"custom":{"template":"  https://x.example/?q={text} "}})");
    EXPECT_EQ(SearchEngine::decode(custom.encoded()), custom);
}

TEST(SearchEngine, StoredFormReading) {
    struct Case {
        const char* json;
        std::optional<SearchEngine> expected;
    };
    const Case cases[] = {
        {R"({"google":{}})", SearchEngine::google()},
        {R"({"google":{"ignored":1},"colour":"red"})", SearchEngine::google()},
        {R"({"custom":{"template":"https://x.example/{text}","other":true}})",
         SearchEngine::custom("https://x.example/{text}")},
        {R"({"google":{},"bing":{}})", std::nullopt},
        {R"({"custom":{}})", std::nullopt},
        {R"({"custom":{"template":5}})", std::nullopt},
        {R"({"duckduckgo":{}})", std::nullopt},
        {R"({"google":true})", std::nullopt},
        {R"({})", std::nullopt},
        {R"(["google"])", std::nullopt},
        {R"("google")", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(SearchEngine::decode(c.json), c.expected);
    }
}

}  // namespace
}  // namespace pellory
