#include "CoreKit/selection/SelectionPath.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <mutex>
#include <utility>

#include "CoreKit/selection/Trimming.h"
#include "PlatformKit/dispatch/GlobalQueue.h"
#include "PlatformKit/net/URL.h"

namespace pellory {

namespace {

constexpr std::string_view wrappers = "\"'`";
constexpr std::string_view sentenceEnders = ".,;:!?";
constexpr std::string_view closingBrackets = ")]}>";
constexpr std::string_view openingBrackets = "([{<";
constexpr std::string_view shellEscaped = " \\'\"`()[]{}&;|<>$*?!#~";

bool contains(std::string_view set, char c) { return set.find(c) != std::string_view::npos; }

std::string lowercasedASCII(std::string_view text) {
    std::string result(text);
    for (auto& c : result)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return result;
}

std::string unwrapped(std::string_view text) {
    if (text.size() >= 2 && text.front() == text.back() && contains(wrappers, text.front()))
        return std::string(text.substr(1, text.size() - 2));
    return std::string(text);
}

std::string withoutTrailingPunctuation(std::string_view text) {
    while (!text.empty()) {
        const char last = text.back();
        std::size_t backslashes = 0;
        while (backslashes + 1 < text.size() && text[text.size() - 2 - backslashes] == '\\') ++backslashes;
        if (backslashes % 2 == 1) break;
        if (contains(sentenceEnders, last)) {
            text.remove_suffix(1);
            continue;
        }
        const auto bracket = closingBrackets.find(last);
        if (bracket == std::string_view::npos) break;
        // A closing bracket whose opening one is in the text belongs to the path.
        if (contains(text, openingBrackets[bracket])) break;
        text.remove_suffix(1);
    }
    return std::string(text);
}

std::string unescaped(std::string_view text) {
    if (!contains(text, '\\')) return std::string(text);
    std::string result;
    result.reserve(text.size());
    bool escaping = false;
    for (const char c : text) {
        if (escaping) {
            if (!contains(shellEscaped, c)) result.push_back('\\');
            result.push_back(c);
            escaping = false;
        } else if (c == '\\') {
            escaping = true;
        } else {
            result.push_back(c);
        }
    }
    if (escaping) result.push_back('\\');
    return result;
}

std::string expandingTilde(std::string_view text, std::string_view home) {
    if (!text.starts_with('~')) return std::string(text);
    while (home.size() >= 2 && home.ends_with('/')) home.remove_suffix(1);
    if (text == "~") return std::string(home);
    if (!text.starts_with("~/")) return std::string(text);
    return std::string(home == "/" ? std::string_view{} : home) + std::string(text.substr(1));
}

// The path of a local file URL; an empty optional inside means "a file URL, but not a usable
// one", which ends resolution rather than falling through to the plain-path rules.
std::optional<std::optional<std::string>> fileURLPath(std::string_view text) {
    constexpr std::string_view scheme = "file://";
    if (text.size() <= scheme.size() || lowercasedASCII(text.substr(0, scheme.size())) != scheme) return std::nullopt;
    std::string_view rest = text.substr(scheme.size());
    if (lowercasedASCII(rest.substr(0, 10)) == "localhost/") rest.remove_prefix(9);
    if (!rest.starts_with('/')) return std::optional<std::string>{};
    auto decoded = platform::percent::decode(rest);
    if (!decoded || !text::isValidUTF8(*decoded)) return std::optional<std::string>{std::string(rest)};
    return std::optional<std::string>{std::move(*decoded)};
}

// Settles a lookup once: whichever of the answer and the timeout comes first is handed on.
class SettledOnce {
public:
    explicit SettledOnce(SelectionPath::KindCompletion completion) : continuation_(std::move(completion)) {}

    void finish(std::optional<SelectionPath::Kind> value) {
        SelectionPath::KindCompletion continuation;
        {
            std::lock_guard lock(lock_);
            continuation = std::exchange(continuation_, nullptr);
        }
        if (continuation) continuation(value);
    }

private:
    std::mutex lock_;
    SelectionPath::KindCompletion continuation_;
};

}  // namespace

std::string_view SelectionPath::rawValue(Kind kind) { return kind == Kind::folder ? "folder" : "file"; }

std::optional<SelectionPath::Kind> SelectionPath::kindNamed(std::string_view rawValue) {
    if (rawValue == "folder") return Kind::folder;
    if (rawValue == "file") return Kind::file;
    return std::nullopt;
}

std::optional<std::string> SelectionPath::resolve(std::string_view text, std::string_view home) {
    if (text.size() > maxPathLength) return std::nullopt;
    const auto trimmed = text::trimmingWhitespaceAndNewlines(text);
    if (trimmed.empty() || text::containsNewline(trimmed)) return std::nullopt;

    std::string cleaned(trimmed);
    for (;;) {
        auto next = std::string(text::trimmingWhitespace(withoutTrailingPunctuation(unwrapped(cleaned))));
        if (next == cleaned) break;
        cleaned = std::move(next);
    }
    if (cleaned.empty()) return std::nullopt;

    std::string path;
    if (auto fromURL = fileURLPath(cleaned)) {
        if (!*fromURL) return std::nullopt;
        path = std::move(**fromURL);
    } else {
        // An escaped tilde is a literal "~", never the home folder.
        const bool escapedTilde = cleaned.starts_with("\\~");
        path = unescaped(cleaned);
        if (!escapedTilde) path = expandingTilde(path, home);
    }

    if (!path.starts_with('/')) return std::nullopt;
    while (path.size() >= 2 && path.ends_with('/')) path.pop_back();
    if (path.size() >= maxPathLength) return std::nullopt;
    return path;
}

std::optional<SelectionPath::Target> SelectionPath::target(std::string_view text, std::string_view home,
                                                           const KindLookup& kind) {
    auto path = resolve(text, home);
    if (!path) return std::nullopt;
    auto found = kind(*path);
    if (!found) return std::nullopt;
    return Target{std::move(*path), *found};
}

std::optional<SelectionPath::Kind> SelectionPath::kindOnDisk(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code error;
    const auto status = fs::status(path, error);
    if (error || !fs::exists(status)) return std::nullopt;
    if (!fs::is_directory(status)) return Kind::file;
    // Linux has no package flag; the one package that exists here is an application bundle,
    // a directory whose real name ends in ".app", which shows as one item like a file.
    const auto real = fs::canonical(path, error);
    if (error) return Kind::folder;
    return real.filename().string().ends_with(".app") ? Kind::file : Kind::folder;
}

platform::GlobalQueue& SelectionPath::diskQueue() {
    // Leaked on purpose: lookups stuck on a dead volume may still hold it at exit.
    static auto* queue = new platform::GlobalQueue("com.veskor.pellory.selection-path", platform::Qos::userInitiated);
    return *queue;
}

void SelectionPath::kindOffMain(std::string path, double timeoutSeconds, KindLookup lookUp, KindCompletion completion) {
    auto settled = std::make_shared<SettledOnce>(std::move(completion));
    auto& queue = diskQueue();
    queue.async([settled, path = std::move(path), lookUp = std::move(lookUp)] { settled->finish(lookUp(path)); });
    if (std::isnan(timeoutSeconds) || timeoutSeconds < 0) timeoutSeconds = 0;
    // A timeout beyond any real wait (or infinite) means wait for the lookup however long.
    if (timeoutSeconds > 1e9) return;
    queue.asyncAfter(platform::seconds(timeoutSeconds), [settled] { settled->finish(std::nullopt); });
}

void SelectionPath::kindOffMain(std::string path, double timeoutSeconds, KindCompletion completion) {
    kindOffMain(std::move(path), timeoutSeconds, kindOnDisk, std::move(completion));
}

}  // namespace pellory
