#include "CoreKit/selection/SelectionAction.h"

#include "CoreKit/foundation/HashCombine.h"

#include <array>

#include <nlohmann/json.hpp>

#include "CoreKit/foundation/JSONCoding.h"
#include "CoreKit/selection/LinkDetector.h"
#include "CoreKit/selection/Trimming.h"

namespace pellory {

namespace {

struct BuiltInInfo {
    std::string_view id, title, shortTitle, systemImageName;
    bool showsResultInPlace;
};

constexpr std::array<BuiltInInfo, 9> builtInInfos{{
    {"copy", "Copy as Text", "Copy", "doc.on.doc", false},
    {"search", "Search", "Search", "magnifyingglass", false},
    {"openLink", "Open Link", "Open Link", "arrow.up.right.square", false},
    {"lookUp", "Look Up", "Look Up", "character.book.closed", false},
    {"sum", "Sum", "Sum", "sum", true},
    {"askAI", "Ask AI", "Ask AI", "sparkles", true},
    {"translate", "Translate", "Translate", "character.bubble", true},
    {"sendToNotepad", "Add to Note", "Add to Note", "note.text.badge.plus", false},
    {"revealInFinder", "Open in File Manager", "Open in File Manager", "folder", false},
}};

// Escapes only what would make the id ambiguous, so ordinary titles read as typed.
std::string escapedTitle(std::string_view title) {
    std::string result;
    for (const char c : title) {
        if (c == '%')
            result += "%25";
        else if (c == ':')
            result += "%3A";
        else
            result.push_back(c);
    }
    return result;
}

}  // namespace

const std::vector<SelectionAction>& SelectionAction::builtIns() {
    static const std::vector<SelectionAction> actions{copy(),  search(),    openLink(),      lookUp(),        sum(),
                                                      askAI(), translate(), sendToNotepad(), revealInFinder()};
    return actions;
}

const std::vector<SelectionAction>& SelectionAction::defaults() {
    static const std::vector<SelectionAction> actions{copy(), search(), openLink(), lookUp(), sum(), revealInFinder()};
    return actions;
}

std::string SelectionAction::id() const {
    if (const auto* custom = std::get_if<Custom>(&value_))
        return "custom:" + escapedTitle(custom->title) + ":" + custom->urlTemplate;
    return std::string(builtInInfos[caseIndex()].id);
}

std::string SelectionAction::title() const {
    if (const auto* custom = std::get_if<Custom>(&value_)) return custom->title;
    return std::string(builtInInfos[caseIndex()].title);
}

std::string SelectionAction::shortTitle() const {
    if (const auto* custom = std::get_if<Custom>(&value_)) return custom->title;
    return std::string(builtInInfos[caseIndex()].shortTitle);
}

std::string_view SelectionAction::systemImageName() const {
    if (std::holds_alternative<Custom>(value_)) return "link";
    return builtInInfos[caseIndex()].systemImageName;
}

bool SelectionAction::isDefault() const { return std::holds_alternative<Copy>(value_); }

bool SelectionAction::showsResultInPlace() const {
    return !std::holds_alternative<Custom>(value_) && builtInInfos[caseIndex()].showsResultInPlace;
}

std::string SelectionAction::encode(std::string_view text) { return platform::percent::encode(text); }

std::optional<platform::URL> SelectionAction::link(std::string_view text) {
    const auto trimmed = text::trimmingWhitespaceAndNewlines(text);
    if (trimmed.empty()) return std::nullopt;
    auto url = LinkDetector::firstLink(trimmed);
    if (!url) return std::nullopt;
    const auto scheme = url->scheme();
    if (scheme != "http" && scheme != "https") return std::nullopt;
    return url;
}

std::optional<platform::URL> SelectionAction::url(std::string_view text, const SearchEngine& engine) const {
    return std::visit(
        [&](const auto& value) -> std::optional<platform::URL> {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, Search>) {
                return engine.url(text);
            } else if constexpr (std::is_same_v<T, OpenLink>) {
                return link(text);
            } else if constexpr (std::is_same_v<T, LookUp>) {
                return platform::URL::parse(std::string(lookUpScheme) + "://" + encode(text));
            } else if constexpr (std::is_same_v<T, Custom>) {
                return platform::URL::parse(replacingPlaceholder(value.urlTemplate, encode(text)));
            } else {
                return std::nullopt;
            }
        },
        value_);
}

bool SelectionAction::applies(std::string_view text, std::string_view home,
                              const SelectionPath::KindLookup& itemKind) const {
    if (std::holds_alternative<RevealInFinder>(value_)) {
        const auto path = SelectionPath::resolve(text, home);
        return path && itemKind(*path).has_value();
    }
    if (std::holds_alternative<OpenLink>(value_)) return link(text).has_value();
    return !text::trimmingWhitespaceAndNewlines(text).empty();
}

std::vector<SelectionAction> SelectionAction::addingBuiltIns(std::vector<SelectionAction> actions,
                                                             std::int64_t seenGeneration) {
    if (seenGeneration > 0) return actions;
    for (const auto& action : actions)
        if (action.id() == "revealInFinder") return actions;
    actions.push_back(revealInFinder());
    return actions;
}

std::expected<SelectionAction, DecodingError> SelectionAction::decode(const nlohmann::json& entry) {
    const auto found = json::caseEntry(entry, {"copy", "search", "openLink", "lookUp", "sum", "askAI", "translate",
                                               "sendToNotepad", "revealInFinder", "custom"});
    if (!found) return std::unexpected(found.error());
    if (found->name == "custom") {
        auto title = json::string(*found->value, "title");
        if (!title) return std::unexpected(title.error());
        auto urlTemplate = json::string(*found->value, "urlTemplate");
        if (!urlTemplate) return std::unexpected(urlTemplate.error());
        return custom(std::move(*title), std::move(*urlTemplate));
    }
    for (std::size_t index = 0; index < builtInInfos.size(); ++index)
        if (builtInInfos[index].id == found->name) return builtIns()[index];
    return std::unexpected(DecodingError::invalidNumberOfKeys());
}

nlohmann::json SelectionAction::encoded() const {
    nlohmann::json body = nlohmann::json::object();
    std::string caseName = "custom";
    if (const auto* custom = std::get_if<Custom>(&value_)) {
        body["title"] = custom->title;
        body["urlTemplate"] = custom->urlTemplate;
    } else {
        caseName = std::string(builtInInfos[caseIndex()].id);
    }
    nlohmann::json entry = nlohmann::json::object();
    entry[caseName] = std::move(body);
    return entry;
}

}  // namespace pellory

std::size_t std::hash<pellory::SelectionAction>::operator()(const pellory::SelectionAction& action) const noexcept {
    std::size_t seed = std::hash<std::size_t>{}(action.caseIndex());
    if (const auto* custom = std::get_if<pellory::SelectionAction::Custom>(&action.value())) {
        pellory::hashCombine(seed, std::hash<std::string>{}(custom->title));
        pellory::hashCombine(seed, std::hash<std::string>{}(custom->urlTemplate));
    }
    return seed;
}
