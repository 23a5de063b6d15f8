#include "Pellory/selection/tab/SelectionPaneModel.h"

#include <QString>
#include <QTextBoundaryFinder>
#include <algorithm>

#include "CoreKit/selection/Trimming.h"
#include "PlatformKit/net/URL.h"
#include "ai/AIClient.h"

namespace pellory::selection::SelectionPaneModel {

namespace {

constexpr std::string_view placeholder = "{text}";
constexpr std::string_view bullet = "\u2022";

// User-perceived characters: a flag or an accented letter is one.
std::vector<std::string> characters(std::string_view text) {
    const QString whole = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, whole);
    std::vector<std::string> found;
    qsizetype start = 0;
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        found.push_back(whole.mid(start, end - start).toStdString());
        start = end;
    }
    return found;
}

std::string repeated(std::string_view piece, std::size_t count) {
    std::string result;
    for (std::size_t i = 0; i < count; ++i) result += piece;
    return result;
}

std::string lowerCase(std::string text) {
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

std::vector<SelectionAction> previewActions(const std::vector<SelectionAction>& actions) {
    if (actions.empty()) return SelectionAction::defaults();
    const auto count = std::min<std::size_t>(actions.size(), previewLimit);
    return {actions.begin(), actions.begin() + static_cast<std::ptrdiff_t>(count)};
}

std::vector<SelectionAction> missingDefaults(const std::vector<SelectionAction>& actions) {
    std::vector<SelectionAction> missing;
    for (const auto& builtIn : SelectionAction::builtIns()) {
        const bool present = std::ranges::any_of(actions, [&](const auto& a) { return a.id() == builtIn.id(); });
        if (!present) missing.push_back(builtIn);
    }
    return missing;
}

std::string customEngineProblem(std::string_view customEngine) {
    if (customEngine.find(placeholder) != std::string_view::npos)
        return "That is not a web address. It needs to start with https:// and name a site.";
    return "Add {text} where the selected text should go, or every search opens the same page.";
}

std::string examplePreview(const SearchEngine& engine) {
    if (auto url = engine.url(exampleSearchText)) return url->absoluteString();
    return std::string(noUsableAddress);
}

std::string storedTemplate(std::string_view typed) { return std::string(text::trimmingWhitespaceAndNewlines(typed)); }

std::string trimmingLineSpace(std::string_view text) { return std::string(text::trimmingWhitespace(text)); }

bool isCustomValid(std::string_view title, std::string_view urlTemplate) {
    if (text::trimmingWhitespace(title).empty()) return false;
    if (urlTemplate.find(placeholder) == std::string_view::npos) return false;
    return platform::URL::parse(replacingPlaceholder(urlTemplate, "x")).has_value();
}

ai::AIProvider chosenProvider(std::string_view raw) {
    return ai::provider::fromRawValue(raw).value_or(ai::AIProvider::anthropic);
}

std::string currentModel(const std::map<std::string, std::string>& models, ai::AIProvider provider) {
    if (auto found = models.find(std::string(ai::provider::rawValue(provider))); found != models.end())
        return found->second;
    return ai::provider::defaultModel(provider);
}

std::string modelPrompt(ai::AIProvider provider) {
    auto model = ai::provider::defaultModel(provider);
    return model.empty() ? std::string("Load models, or type an id") : model;
}

std::string maskedKey(std::string_view key) {
    const auto parts = characters(key);
    if (parts.size() < 11) return repeated(bullet, std::max<std::size_t>(parts.size(), 4));
    std::string result;
    for (std::size_t i = 0; i < 4; ++i) result += parts[i];
    result += repeated(bullet, 8);
    for (std::size_t i = parts.size() - 4; i < parts.size(); ++i) result += parts[i];
    return result;
}

std::string keyDescription(KeyState state, ai::AIProvider provider) {
    switch (state) {
    case KeyState::stored:
        return "A key for " + std::string(ai::provider::displayName(provider)) +
               " is in your keyring. Pellory never writes it to a file, and never logs what you select or what "
               "comes back.";
    case KeyState::failed: return "The key could not be saved to the keyring.";
    case KeyState::unknown: return "Checking the keyring\u2026";
    case KeyState::none: break;
    }
    return "No key yet. Ask AI and Translate will say so rather than failing quietly.";
}

std::optional<std::string> baseURLProblem(std::string_view baseURL) {
    // The client trims spaces and tabs before it builds its addresses; so does this check.
    const auto first = baseURL.find_first_not_of(" \t");
    if (first == std::string_view::npos) return std::nullopt;
    const auto trimmed = baseURL.substr(first, baseURL.find_last_not_of(" \t") - first + 1);
    if (ai::AIClient::endpoint(ai::AIProvider::custom, {}, trimmed)) return std::nullopt;
    const auto url = platform::URL::parse(trimmed);
    const std::string scheme = url ? url->scheme() : std::string();
    const auto host = url ? url->host() : std::nullopt;
    if (!url || (scheme != "http" && scheme != "https") || !host || host->empty())
        return "That is not a web address. It needs to start with https:// and name a server.";
    if (url->query() || url->fragment() || url->user())
        return "The base URL ends with its path, like /v1: it takes no query, fragment or user name.";
    if (scheme == "http") {
        const std::string name = lowerCase(*host);
        if (name != "127.0.0.1" && name != "localhost" && name != "[::1]" && name != "::1")
            return "Plain http:// is allowed only for a model on this computer (127.0.0.1, localhost or [::1]). "
                   "Any other server needs https://, so that your key never travels unencrypted.";
    }
    return "That is not a usable base URL.";
}

std::string markup(std::string_view text) {
    const QString escaped = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toHtmlEscaped();
    QString result;
    bool bold = false;
    for (qsizetype i = 0; i < escaped.size(); ++i) {
        if (escaped[i] == u'*' && i + 1 < escaped.size() && escaped[i + 1] == u'*') {
            result += bold ? QStringLiteral("</b>") : QStringLiteral("<b>");
            bold = !bold;
            ++i;
        } else {
            result += escaped[i];
        }
    }
    if (bold) result += QStringLiteral("</b>");
    return result.toStdString();
}

}  // namespace pellory::selection::SelectionPaneModel
