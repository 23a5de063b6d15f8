#include "CoreKit/selection/SearchEngine.h"

#include "CoreKit/foundation/HashCombine.h"

#include <array>

#include "CoreKit/foundation/JSONCoding.h"
#include "CoreKit/selection/Trimming.h"

namespace pellory {

namespace {

struct FixedEngine {
    std::string_view caseName, id, displayName, templateText;
    std::optional<std::string_view> note;
};

constexpr std::array<FixedEngine, 8> fixedEngines{{
    {"duckDuckGo", "duckduckgo", "DuckDuckGo", "https://duckduckgo.com/?q={text}",
     "The default. No account, and no search history tied to one."},
    {"google", "google", "Google", "https://www.google.com/search?q={text}", std::nullopt},
    {"bing", "bing", "Bing", "https://www.bing.com/search?q={text}", std::nullopt},
    {"brave", "brave", "Brave Search", "https://search.brave.com/search?q={text}", std::nullopt},
    {"startpage", "startpage", "Startpage", "https://www.startpage.com/sp/search?query={text}", std::nullopt},
    {"ecosia", "ecosia", "Ecosia", "https://www.ecosia.org/search?q={text}", std::nullopt},
    {"kagi", "kagi", "Kagi", "https://kagi.com/search?q={text}",
     "Kagi is a paid service — searches open its site and it will ask you to sign in."},
    {"wikipedia", "wikipedia", "Wikipedia", "https://en.wikipedia.org/w/index.php?search={text}",
     "Goes straight to Wikipedia's own search rather than the open web."},
}};
constexpr std::size_t customIndex = fixedEngines.size();

constexpr std::string_view placeholder = "{text}";
constexpr std::string_view placeholderHost = "pelloryplaceholderhost";

}  // namespace

std::string replacingPlaceholder(std::string_view templateText, std::string_view replacement) {
    std::string result;
    std::size_t start = 0;
    for (auto found = templateText.find(placeholder); found != std::string_view::npos;
         found = templateText.find(placeholder, start)) {
        result.append(templateText.substr(start, found - start)).append(replacement);
        start = found + placeholder.size();
    }
    return result.append(templateText.substr(start));
}

namespace {

std::string lowercasedASCII(std::string text) {
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

SearchEngine fixedEngine(std::size_t index) {
    static const std::array<SearchEngine, 8> engines{
        SearchEngine::duckDuckGo(), SearchEngine::google(), SearchEngine::bing(), SearchEngine::brave(),
        SearchEngine::startpage(),  SearchEngine::ecosia(), SearchEngine::kagi(), SearchEngine::wikipedia()};
    return engines.at(index);
}

}  // namespace

const std::vector<SearchEngine>& SearchEngine::allCases() {
    static const std::vector<SearchEngine> engines = [] {
        std::vector<SearchEngine> result;
        for (std::size_t index = 0; index < customIndex; ++index) result.push_back(fixedEngine(index));
        return result;
    }();
    return engines;
}

std::string_view SearchEngine::id() const { return isCustom() ? "custom" : fixedEngines[caseIndex()].id; }

std::string_view SearchEngine::displayName() const {
    return isCustom() ? "Custom" : fixedEngines[caseIndex()].displayName;
}

std::optional<std::string_view> SearchEngine::note() const {
    return isCustom() ? std::nullopt : fixedEngines[caseIndex()].note;
}

std::string SearchEngine::templateText() const {
    if (const auto* custom = std::get_if<Custom>(&value_)) return custom->template_;
    return std::string(fixedEngines[caseIndex()].templateText);
}

std::optional<platform::URL> SearchEngine::url(std::string_view text) const {
    return platform::URL::parse(replacingPlaceholder(templateText(), platform::percent::encode(text)));
}

bool SearchEngine::isValidTemplate(std::string_view templateText) {
    const auto trimmed = text::trimmingWhitespaceAndNewlines(templateText);
    if (trimmed.find(placeholder) == std::string_view::npos) return false;
    const auto url = platform::URL::parse(replacingPlaceholder(trimmed, placeholderHost));
    if (!url) return false;
    const auto scheme = lowercasedASCII(url->scheme());
    if (scheme != "https" && scheme != "http") return false;
    const auto host = url->host();
    if (!host || host->empty()) return false;
    return lowercasedASCII(*host).find(placeholderHost) == std::string::npos;
}

std::optional<SearchEngine> SearchEngine::decode(std::string_view jsonText) {
    const auto document = json::Json::parse(jsonText, nullptr, false);
    if (document.is_discarded()) return std::nullopt;
    const auto entry = json::caseEntry(
        document, {"duckDuckGo", "google", "bing", "brave", "startpage", "ecosia", "kagi", "wikipedia", "custom"});
    if (!entry) return std::nullopt;
    if (entry->name == "custom") {
        auto templateText = json::string(*entry->value, "template");
        if (!templateText) return std::nullopt;
        return custom(std::move(*templateText));
    }
    for (std::size_t index = 0; index < customIndex; ++index)
        if (fixedEngines[index].caseName == entry->name) return fixedEngine(index);
    return std::nullopt;
}

std::string SearchEngine::encoded() const {
    json::Json body = json::Json::object();
    if (const auto* custom = std::get_if<Custom>(&value_)) body["template"] = custom->template_;
    const auto caseName = isCustom() ? std::string("custom") : std::string(fixedEngines[caseIndex()].caseName);
    // Invalid UTF-8 in a typed template is replaced rather than failing the save.
    return json::Json{{caseName, std::move(body)}}.dump(-1, ' ', false, json::Json::error_handler_t::replace);
}

}  // namespace pellory

std::size_t std::hash<pellory::SearchEngine>::operator()(const pellory::SearchEngine& engine) const noexcept {
    std::size_t seed = std::hash<std::size_t>{}(engine.caseIndex());
    if (const auto* custom = std::get_if<pellory::SearchEngine::Custom>(&engine.value()))
        pellory::hashCombine(seed, std::hash<std::string>{}(custom->template_));
    return seed;
}
