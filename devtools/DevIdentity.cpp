#include "devtools/DevIdentity.h"

#include "CoreKit/foundation/UnicodeText.h"
#include "CoreKit/selection/Trimming.h"
#include "PlatformKit/files/Files.h"
#include "PlatformKit/foundation/Environment.h"
#include "PlatformKit/process/ChildProcess.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace pellory {
namespace fs = std::filesystem;
namespace {

std::string trimmed(std::string_view text) { return std::string(text::trimmingWhitespace(text)); }

std::string lowercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> found;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = std::min(text.find('\n', start), text.size());
        if (end > start) found.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return found;
}

}  // namespace

std::string DevIdentity::sshSummary() const {
    if (!agentSocket) return "No agent is running in this session, so a push has no key to offer.";
    if (!agentKeys.empty()) return fmt::format("The agent is holding {} key(s).", agentKeys.size());
    if (publicKeys.empty()) return "No keys in ~/.ssh and none loaded.";
    return fmt::format("{} key(s) in ~/.ssh, but the agent is holding none \u2014 run ssh-add to load one.",
                       publicKeys.size());
}

std::vector<fs::path> DevIdentity::globalConfigURLs(const fs::path& home) {
    fs::path xdg = home / ".config";
    if (const auto configHome = platform::environmentVariable("XDG_CONFIG_HOME");
        configHome && configHome->starts_with("/"))
        xdg = *configHome;
    return {home / ".gitconfig", xdg / "git" / "config"};
}

DevIdentity DevIdentity::read(const fs::path& home) {
    DevIdentity identity;
    bool nameTaken = false, emailTaken = false;
    for (const auto& file : globalConfigURLs(home)) {
        const auto text = platform::files::readFile(file, platform::files::largestSettingsFile);
        if (!text || !text::isValidUTF8(*text)) continue;
        auto [name, email] = parseGitConfig(*text);
        if (!nameTaken && name) identity.gitName = std::move(name), nameTaken = true;
        if (!emailTaken && email) identity.gitEmail = std::move(email), emailTaken = true;
    }
    identity.publicKeys = publicKeyNames(home);
    identity.agentSocket = platform::environmentVariable("SSH_AUTH_SOCK");
    return identity;
}

std::pair<std::optional<std::string>, std::optional<std::string>> DevIdentity::parseGitConfig(std::string_view text) {
    std::string section;
    std::optional<std::string> name, email;
    for (const auto raw : lines(text)) {
        const auto line = text::trimmingWhitespace(raw);
        if (line.starts_with("#") || line.starts_with(";")) continue;
        if (line.starts_with("[") && line.ends_with("]") && line.size() >= 2) {
            section = lowercased(trimmed(line.substr(1, line.size() - 2)));
            continue;
        }
        if (section != "user") continue;
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        const auto key = lowercased(trimmed(line.substr(0, equals)));
        auto value = trimmed(line.substr(equals + 1));
        if (key == "name")
            name = std::move(value);
        else if (key == "email")
            email = std::move(value);
    }
    return {name, email};
}

std::vector<std::string> DevIdentity::publicKeyNames(const fs::path& home) {
    std::vector<std::string> names;
    std::error_code error;
    fs::directory_iterator listing(home / ".ssh", error);
    for (const fs::directory_iterator end; !error && listing != end; listing.increment(error)) {
        auto name = listing->path().filename().string();
        if (name.ends_with(".pub")) names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> DevIdentity::askAgent(platform::Duration timeout, const fs::path& sshAdd) {
    platform::ProcessRequest request;
    request.executable = sshAdd;
    request.arguments = {"-l"};
    request.timeout = timeout;
    const auto result = platform::runProcess(request);
    if (!result || result->timedOut || !text::isValidUTF8(result->standardOutput)) return {};
    return parseAgentKeys(result->standardOutput);
}

std::vector<std::string> DevIdentity::parseAgentKeys(std::string_view text) {
    std::vector<std::string> keys;
    for (const auto raw : lines(text)) {
        const auto line = trimmed(raw);
        if (line.empty() || lowercased(line).find("no identities") != std::string::npos) continue;
        std::vector<std::string_view> pieces;
        std::string_view rest = line;
        while (!rest.empty()) {
            const auto space = rest.find(' ');
            if (space != 0) pieces.push_back(rest.substr(0, space));
            if (space == std::string_view::npos) break;
            rest.remove_prefix(space + 1);
        }
        if (pieces.size() < 3) continue;
        std::string key(pieces[2]);
        for (std::size_t i = 3; i < pieces.size(); ++i) key += " " + std::string(pieces[i]);
        keys.push_back(std::move(key));
    }
    return keys;
}

namespace GitIdentity {

bool isValidName(std::string_view name) {
    const auto value = text::trimmingWhitespace(name);
    return !value.empty() && !value.starts_with("-") && text::characterCount(value) <= 100 &&
           value.find('\n') == std::string_view::npos;
}

bool isValidEmail(std::string_view email) {
    const auto value = text::trimmingWhitespace(email);
    const auto length = text::characterCount(value);
    if (length < 3 || length > 254 || value.starts_with("-") || value.find_first_of("\n ") != std::string_view::npos)
        return false;
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= value.size()) {
        const auto end = std::min(value.find('@', start), value.size());
        if (end > start) pieces.push_back(value.substr(start, end - start));
        start = end + 1;
    }
    if (pieces.size() != 2) return false;
    const auto domain = pieces[1];
    return domain.find('.') != std::string_view::npos && !domain.starts_with(".") && !domain.ends_with(".");
}

Result set(std::string_view name, std::string_view email, const NoteSink& notes, const fs::path& git) {
    const auto trimmedName = trimmed(name);
    const auto trimmedEmail = trimmed(email);
    if (!isValidName(trimmedName)) return Failed{"That is not a name."};
    if (!isValidEmail(trimmedEmail)) return Failed{"That is not an email address."};
    for (const auto& [key, value] : {std::pair{"user.name", trimmedName}, std::pair{"user.email", trimmedEmail}}) {
        platform::ProcessRequest request;
        request.executable = git;
        request.arguments = {"config", "--global", key, value};
        const auto result = platform::runProcess(request);
        if (!result) return Failed{"git is not available: " + result.error().description()};
        if (result->exitStatus != 0) {
            const auto& error = result->standardError;
            return Failed{text::isValidUTF8(error) ? std::string(text::trimmingWhitespaceAndNewlines(error)) : ""};
        }
    }
    note(notes, "git", "set a global identity");
    return Set{};
}

}  // namespace GitIdentity
}  // namespace pellory
