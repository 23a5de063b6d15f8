#pragma once
// Where the selection bar's Search button sends the selected text: one of eight public search
// services or a custom URL template in which "{text}" stands for the search text. Stored under
// "searchEngine" as a one-member JSON object named by the case.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "PlatformKit/net/URL.h"

namespace pellory {

class SearchEngine {
public:
    struct DuckDuckGo {
        friend bool operator==(const DuckDuckGo&, const DuckDuckGo&) = default;
    };
    struct Google {
        friend bool operator==(const Google&, const Google&) = default;
    };
    struct Bing {
        friend bool operator==(const Bing&, const Bing&) = default;
    };
    struct Brave {
        friend bool operator==(const Brave&, const Brave&) = default;
    };
    struct Startpage {
        friend bool operator==(const Startpage&, const Startpage&) = default;
    };
    struct Ecosia {
        friend bool operator==(const Ecosia&, const Ecosia&) = default;
    };
    struct Kagi {
        friend bool operator==(const Kagi&, const Kagi&) = default;
    };
    struct Wikipedia {
        friend bool operator==(const Wikipedia&, const Wikipedia&) = default;
    };
    struct Custom {
        std::string template_;
        friend bool operator==(const Custom&, const Custom&) = default;
    };
    // Declaration order is the case index used for hashing and the order of the case keys.
    using Case = std::variant<DuckDuckGo, Google, Bing, Brave, Startpage, Ecosia, Kagi, Wikipedia, Custom>;

    SearchEngine() = default;                               // duckDuckGo, the default engine
    SearchEngine(Case value) : value_(std::move(value)) {}  // NOLINT

    static SearchEngine duckDuckGo() { return SearchEngine(DuckDuckGo{}); }
    static SearchEngine google() { return SearchEngine(Google{}); }
    static SearchEngine bing() { return SearchEngine(Bing{}); }
    static SearchEngine brave() { return SearchEngine(Brave{}); }
    static SearchEngine startpage() { return SearchEngine(Startpage{}); }
    static SearchEngine ecosia() { return SearchEngine(Ecosia{}); }
    static SearchEngine kagi() { return SearchEngine(Kagi{}); }
    static SearchEngine wikipedia() { return SearchEngine(Wikipedia{}); }
    static SearchEngine custom(std::string templateText) { return SearchEngine(Custom{std::move(templateText)}); }

    // The eight fixed engines in case order; custom is offered separately.
    static const std::vector<SearchEngine>& allCases();

    const Case& value() const { return value_; }
    std::size_t caseIndex() const { return value_.index(); }
    bool isCustom() const { return std::holds_alternative<Custom>(value_); }

    // Stable lower-case identifier; every custom engine is "custom".
    std::string_view id() const;
    std::string_view displayName() const;
    std::optional<std::string_view> note() const;
    // The URL template: a fixed engine's, or a custom engine's exactly as stored.
    std::string templateText() const;

    // The template with every "{text}" replaced by the percent-encoded text (not trimmed);
    // nothing when the result does not parse as a URL.
    std::optional<platform::URL> url(std::string_view text) const;

    // Whether a template typed by the user can serve as a custom engine: it holds "{text}",
    // is an http or https URL with a host, and "{text}" is not part of the host.
    static bool isValidTemplate(std::string_view templateText);

    // Nothing when the stored form cannot be read (the store then uses duckDuckGo).
    static std::optional<SearchEngine> decode(std::string_view jsonText);
    // Compact JSON.
    std::string encoded() const;

    friend bool operator==(const SearchEngine&, const SearchEngine&) = default;

private:
    Case value_;
};

// Replaces every "{text}" in a URL template (search engines and custom selection buttons).
std::string replacingPlaceholder(std::string_view templateText, std::string_view replacement);

}  // namespace pellory

template <>
struct std::hash<pellory::SearchEngine> {
    std::size_t operator()(const pellory::SearchEngine& engine) const noexcept;
};
