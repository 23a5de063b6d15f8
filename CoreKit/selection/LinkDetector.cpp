#include "CoreKit/selection/LinkDetector.h"

#include <algorithm>
#include <array>
#include <string>

#include "CoreKit/selection/Trimming.h"

namespace pellory::LinkDetector {

namespace {

// Schemes that need no "//" to count; anything else must be written "scheme://".
constexpr std::array<std::string_view, 3> opaqueSchemes{"mailto", "tel", "sms"};

constexpr std::string_view knownTopLevelDomains[]{
    "com", "org", "net", "edu", "gov",  "mil",    "int",  "info", "biz",  "io",   "co",   "ai",    "app", "dev", "me",
    "tv",  "us",  "uk",  "ca",  "de",   "fr",     "es",   "it",   "nl",   "be",   "ch",   "at",    "se",  "no",  "dk",
    "fi",  "pl",  "cz",  "ru",  "ua",   "jp",     "cn",   "kr",   "in",   "au",   "nz",   "br",    "mx",  "ar",  "ie",
    "pt",  "gr",  "eu",  "xyz", "site", "online", "tech", "blog", "news", "shop", "page", "cloud", "gg",  "ly",  "fm",
};

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string lowercased(std::string_view text) {
    std::string result(text);
    for (auto& c : result)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return result;
}

// Drops what a sentence puts around a link: opening quotes and brackets in front, closing
// punctuation behind (a closing bracket stays while it pairs with an opening one inside).
std::string_view strippedToken(std::string_view token) {
    constexpr std::string_view leading = "([{<\"'`";
    constexpr std::string_view trailing = ".,;:!?\"'`";
    constexpr std::string_view closing = ")]}>";
    constexpr std::string_view opening = "([{<";
    while (!token.empty() && leading.find(token.front()) != std::string_view::npos) token.remove_prefix(1);
    while (!token.empty()) {
        const char last = token.back();
        if (trailing.find(last) != std::string_view::npos) {
            token.remove_suffix(1);
            continue;
        }
        const auto bracket = closing.find(last);
        if (bracket != std::string_view::npos &&
            std::count(token.begin(), token.end(), last) > std::count(token.begin(), token.end(), opening[bracket])) {
            token.remove_suffix(1);
            continue;
        }
        break;
    }
    return token;
}

// Labels of letters, digits and hyphens, at least two, the last a known top-level domain.
bool isDomain(std::string_view host) {
    std::size_t labels = 0;
    std::string_view last;
    while (true) {
        const auto dot = host.find('.');
        const auto label = host.substr(0, dot);
        if (label.empty() || label.front() == '-' || label.back() == '-') return false;
        if (!std::all_of(label.begin(), label.end(), [](char c) { return isAlpha(c) || isDigit(c) || c == '-'; }))
            return false;
        ++labels;
        last = label;
        if (dot == std::string_view::npos) break;
        host.remove_prefix(dot + 1);
    }
    const auto tld = lowercased(last);
    return labels >= 2 && std::find(std::begin(knownTopLevelDomains), std::end(knownTopLevelDomains), tld) !=
                              std::end(knownTopLevelDomains);
}

std::optional<std::string> schemeLink(std::string_view token) {
    const auto colon = token.find(':');
    if (colon == std::string_view::npos || colon == 0 || !isAlpha(token.front())) return std::nullopt;
    const auto scheme = token.substr(0, colon);
    if (!std::all_of(scheme.begin(), scheme.end(),
                     [](char c) { return isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.'; }))
        return std::nullopt;
    const auto rest = token.substr(colon + 1);
    const auto lowerScheme = lowercased(scheme);
    const bool opaque = std::find(opaqueSchemes.begin(), opaqueSchemes.end(), lowerScheme) != opaqueSchemes.end();
    if (opaque ? rest.empty() : (!rest.starts_with("//") || rest.size() == 2)) return std::nullopt;
    // Schemes are case-insensitive; the lower-case form is the canonical one.
    return lowerScheme + ":" + std::string(rest);
}

std::optional<std::string> emailLink(std::string_view token) {
    const auto at = token.find('@');
    if (at == std::string_view::npos || at == 0 || token.find('@', at + 1) != std::string_view::npos)
        return std::nullopt;
    const auto local = token.substr(0, at);
    if (!std::all_of(local.begin(), local.end(), [](char c) {
            return isAlpha(c) || isDigit(c) || std::string_view("._%+-").find(c) != std::string_view::npos;
        }))
        return std::nullopt;
    if (!isDomain(token.substr(at + 1))) return std::nullopt;
    return "mailto:" + std::string(token);
}

std::optional<std::string> hostLink(std::string_view token) {
    const auto end = token.find_first_of("/?#");
    const auto host = token.substr(0, end);
    const bool www = lowercased(host.substr(0, 4)) == "www." && host.size() > 4;
    if (!www && !isDomain(host)) return std::nullopt;
    if (www && host.find('.', 4) == std::string_view::npos) return std::nullopt;
    return "http://" + std::string(token);
}

std::optional<platform::URL> linkInToken(std::string_view token) {
    token = strippedToken(token);
    if (token.empty()) return std::nullopt;
    auto candidate = schemeLink(token);
    if (!candidate) candidate = emailLink(token);
    if (!candidate) candidate = hostLink(token);
    if (!candidate) return std::nullopt;
    return platform::URL::parse(*candidate);
}

}  // namespace

std::optional<platform::URL> firstLink(std::string_view text) {
    std::size_t tokenStart = 0;
    bool inToken = false;
    for (std::size_t offset = 0; offset <= text.size();) {
        const bool atEnd = offset == text.size();
        const auto scalar = atEnd ? text::Scalar{U' ', 0} : text::scalarAt(text, offset);
        const bool separator = atEnd || text::isWhitespace(scalar.value) || text::isNewline(scalar.value);
        if (separator && inToken) {
            if (auto url = linkInToken(text.substr(tokenStart, offset - tokenStart))) return url;
            inToken = false;
        } else if (!separator && !inToken) {
            tokenStart = offset;
            inToken = true;
        }
        if (atEnd) break;
        offset += scalar.length;
    }
    return std::nullopt;
}

}  // namespace pellory::LinkDetector
