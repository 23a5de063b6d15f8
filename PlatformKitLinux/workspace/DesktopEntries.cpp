#include "PlatformKitLinux/workspace/DesktopEntries.h"

#include <algorithm>
#include <initializer_list>
#include <cctype>
#include <fstream>
#include <functional>
#include <set>
#include <string_view>
#include <system_error>
#include <tuple>
#include <utility>

namespace pellory::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t maximumEntrySize = 1024 * 1024;  // real entries are a few kilobytes

// The escapes of a string value: \s \n \t \r and \\.
std::string unescapeValue(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        switch (const char next = value[++i]) {
        case 's': out += ' '; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case '\\': out += '\\'; break;
        default: out += '\\'; out += next;
        }
    }
    return out;
}

// Exec's words: blanks separate them, double quotes group them, and inside quotes a backslash
// keeps the next '"', '`', '$' or '\' literal.
std::vector<std::string> execWords(std::string_view command) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    for (std::size_t i = 0; i < command.size(); ++i) {
        const char c = command[i];
        if (c == ' ' || c == '\t') {
            if (inWord) words.push_back(std::exchange(word, {}));
            inWord = false;
        } else if (c == '"') {
            inWord = true;
            for (++i; i < command.size() && command[i] != '"'; ++i) {
                if (command[i] == '\\' && i + 1 < command.size() &&
                    std::string_view("\"`$\\").find(command[i + 1]) != std::string_view::npos)
                    ++i;
                word += command[i];
            }
        } else {
            inWord = true;
            word += c;
        }
    }
    if (inWord) words.push_back(std::move(word));
    return words;
}

// A word that is only a field code (%f, %U, …), which the launcher replaces or drops.
bool isFieldCode(std::string_view word) {
    return word.size() == 2 && word[0] == '%' &&
           std::string_view("fFuUdDnNickvm").find(word[1]) != std::string_view::npos;
}

struct ExecCommand {
    std::string program;
    std::vector<std::string> arguments;
};

// The program Exec runs and its arguments, looking through "env VAR=value …".
std::optional<ExecCommand> execCommand(std::string_view command) {
    const auto words = execWords(command);
    std::size_t index = 0;
    if (index < words.size() && fs::path(words[index]).filename() == "env") {
        ++index;
        while (index < words.size() && (words[index].find('=') != std::string::npos || words[index].starts_with('-'))) {
            // The options that take the next word.
            const auto& word = words[index++];
            if (word == "-u" || word == "--unset" || word == "-C" || word == "--chdir") ++index;
        }
    }
    if (index >= words.size() || words[index].empty()) return std::nullopt;
    ExecCommand result{words[index], {}};
    for (++index; index < words.size(); ++index)
        if (!isFieldCode(words[index]) && !words[index].empty()) result.arguments.push_back(words[index]);
    return result;
}

// How many of the entry's arguments the process was given ("--server" also as "--server=3");
// nothing when one is missing.
std::optional<std::size_t> argumentsGiven(const DesktopEntry& entry, const std::vector<std::string>& given) {
    for (const auto& argument : entry.arguments) {
        const bool found = std::any_of(given.begin(), given.end(), [&](const std::string& word) {
            return word == argument || (word.size() > argument.size() && word.starts_with(argument) &&
                                        word[argument.size()] == '=' && argument.starts_with('-'));
        });
        if (!found) return std::nullopt;
    }
    return entry.arguments.size();
}

// The file a path leads to, through symbolic links; the path itself when that cannot be known.
std::string resolved(const fs::path& path) {
    std::error_code error;
    auto canonical = fs::canonical(path, error);
    return error ? path.lexically_normal().string() : canonical.string();
}

// Where `program` is: itself when it has a slash, else the first match along PATH.
std::optional<fs::path> locate(const std::string& program, const std::vector<fs::path>& searchPath) {
    if (program.find('/') != std::string::npos) return fs::path(program);
    for (const auto& folder : searchPath) {
        std::error_code error;
        auto candidate = folder / program;
        if (fs::is_regular_file(candidate, error)) return candidate;
    }
    return std::nullopt;
}

// Categories is a list ending in ';': whether it names one of `wanted`.
bool namesCategory(std::string_view categories, std::initializer_list<std::string_view> wanted) {
    while (!categories.empty()) {
        const auto end = std::min(categories.find(';'), categories.size());
        if (std::ranges::find(wanted, categories.substr(0, end)) != wanted.end()) return true;
        categories.remove_prefix(std::min(end + 1, categories.size()));
    }
    return false;
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The part after the last dot of a reverse-DNS identifier; the whole identifier without one.
std::string_view lastPart(std::string_view identifier) {
    const auto dot = identifier.rfind('.');
    return dot == std::string_view::npos ? identifier : identifier.substr(dot + 1);
}

std::string_view lastPathPart(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::optional<std::string> DesktopEntry::localizedName(const std::string& locale) const {
    // lang_COUNTRY.ENCODING@MODIFIER; the encoding plays no part in matching.
    std::string_view rest = locale;
    std::string modifier;
    if (const auto at = rest.find('@'); at != std::string_view::npos) {
        modifier = rest.substr(at + 1);
        rest = rest.substr(0, at);
    }
    if (const auto dot = rest.find('.'); dot != std::string_view::npos) rest = rest.substr(0, dot);
    std::string language(rest), country;
    if (const auto underscore = rest.find('_'); underscore != std::string_view::npos) {
        language = rest.substr(0, underscore);
        country = rest.substr(underscore + 1);
    }
    std::vector<std::string> keys;
    if (!language.empty() && language != "C" && language != "POSIX") {
        if (!country.empty() && !modifier.empty()) keys.push_back(language + "_" + country + "@" + modifier);
        if (!country.empty()) keys.push_back(language + "_" + country);
        if (!modifier.empty()) keys.push_back(language + "@" + modifier);
        keys.push_back(language);
    }
    keys.emplace_back();
    for (const auto& key : keys)
        if (auto found = names.find(key); found != names.end()) return found->second;
    return std::nullopt;
}

std::optional<DesktopEntry> readDesktopEntry(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text;
    char buffer[16384];
    while (text.size() < maximumEntrySize) {
        in.read(buffer, sizeof buffer);
        if (in.gcount() <= 0) break;
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
    }
    DesktopEntry entry = desktopEntryFrom(text);
    entry.identifier = path.stem().string();
    entry.path = path;
    return entry;
}

DesktopEntry desktopEntryFrom(std::string_view contents) {
    DesktopEntry entry;
    std::optional<std::string> exec, tryExec;
    bool inMainGroup = false;
    for (std::size_t start = 0; start < contents.size();) {
        auto end = contents.find('\n', start);
        if (end == std::string_view::npos) end = contents.size();
        std::string line(contents.substr(start, end - start));
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup) continue;
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        std::string key = line.substr(0, equals);
        std::string_view value(line);
        value.remove_prefix(equals + 1);
        while (!key.empty() && key.back() == ' ') key.pop_back();
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        std::string text = unescapeValue(value);

        if (key == "Name") {
            entry.names[""] = std::move(text);
        } else if (key.starts_with("Name[") && key.ends_with(']')) {
            entry.names[key.substr(5, key.size() - 6)] = std::move(text);
        } else if (key == "StartupWMClass") {
            if (!text.empty()) entry.startupWMClass = std::move(text);
        } else if (key == "Icon") {
            entry.icon = std::move(text);
        } else if (key == "Exec") {
            exec = std::move(text);
        } else if (key == "TryExec") {
            tryExec = std::move(text);
        } else if (key == "NoDisplay") {
            entry.noDisplay = text == "true";
        } else if (key == "Hidden") {
            entry.hidden = text == "true";
        } else if (key == "Type") {
            entry.isApplication = text == "Application";
        } else if (key == "Terminal") {
            entry.terminal = text == "true";
        } else if (key == "Categories") {
            // The settings dialogs' own.
            entry.isSettings = namesCategory(text, {"Settings", "DesktopSettings", "X-XFCE-SettingsDialog"});
            entry.isTerminalEmulator = namesCategory(text, {"TerminalEmulator"});
        }
    }
    if (tryExec && !tryExec->empty()) entry.programs.push_back(*tryExec);
    if (exec)
        if (auto command = execCommand(*exec)) {
            if (std::find(entry.programs.begin(), entry.programs.end(), command->program) == entry.programs.end())
                entry.programs.push_back(command->program);
            entry.arguments = std::move(command->arguments);
        }
    return entry;
}

DesktopEntries DesktopEntries::read(const std::vector<fs::path>& folders, const std::vector<fs::path>& searchPath) {
    DesktopEntries result;
    std::set<std::string> seen;
    for (const auto& folder : folders) {
        std::vector<fs::path> files;
        std::error_code error;
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            const auto& path = it->path();
            std::error_code typeError;
            if (path.extension() == ".desktop" && fs::is_regular_file(path, typeError)) files.push_back(path);
        }
        std::sort(files.begin(), files.end());
        for (const auto& path : files) {
            const auto identifier = path.stem().string();
            if (seen.contains(identifier)) continue;
            auto entry = readDesktopEntry(path);
            if (!entry) continue;
            seen.insert(identifier);  // the first of a name decides, also when it hides the application
            if (!entry->hidden) result.entries_.push_back(*std::move(entry));
        }
    }
    // Every entry for a program, in search order; the lookup weighs them against the process.
    auto note = [&](std::map<std::string, std::vector<std::size_t>>& index, const std::string& key, std::size_t at) {
        auto& list = index[key];
        if (list.empty() || list.back() != at) list.push_back(at);
    };
    for (std::size_t at = 0; at < result.entries_.size(); ++at) {
        const auto& entry = result.entries_[at];
        if (!entry.isApplication) continue;
        for (const auto& program : entry.programs) {
            if (auto located = locate(program, searchPath)) note(result.byPath_, resolved(*located), at);
            note(result.byName_, fs::path(program).filename().string(), at);
        }
    }
    return result;
}

std::optional<DesktopEntry> DesktopEntries::entry(const std::string& identifier) const {
    for (const auto& entry : entries_)
        if (entry.identifier == identifier) return entry;
    return std::nullopt;
}

std::optional<DesktopEntry> DesktopEntries::forWindowClass(const std::string& instanceName,
                                                           const std::string& className) const {
    return forWindowName(instanceName, className, 4);
}

std::optional<DesktopEntry> DesktopEntries::forApplicationId(std::string_view applicationId) const {
    // KWin may give the entry's file as a path.
    std::string id(lastPathPart(applicationId));
    if (id.ends_with(".desktop")) id.resize(id.size() - std::string_view(".desktop").size());
    if (id.empty()) return std::nullopt;
    // The app id names the entry exactly where the program follows the convention.
    for (const auto& entry : entries_)
        if (entry.isApplication && entry.identifier == id) return entry;
    return forWindowName(id, id, 3);
}

std::optional<DesktopEntry> DesktopEntries::forWindowName(const std::string& instanceName, const std::string& className,
                                                          std::size_t steps) const {
    using Test = std::function<bool(const DesktopEntry&, std::string_view)>;
    const Test tests[] = {
        [](const DesktopEntry& entry, std::string_view name) { return entry.startupWMClass == name; },
        [](const DesktopEntry& entry, std::string_view name) { return equalIgnoringCase(entry.identifier, name); },
        [](const DesktopEntry& entry, std::string_view name) {
            return equalIgnoringCase(lastPart(entry.identifier), name);
        },
        [](const DesktopEntry& entry, std::string_view name) {
            return std::any_of(entry.programs.begin(), entry.programs.end(), [&](const std::string& program) {
                return equalIgnoringCase(fs::path(program).filename().string(), name);
            });
        },
    };
    for (std::size_t step = 0; step < std::min(steps, std::size(tests)); ++step) {
        const auto& matches = tests[step];
        const DesktopEntry* best = nullptr;
        for (const auto* name : {&className, &instanceName}) {
            if (name->empty()) continue;
            for (const auto& entry : entries_)
                if (entry.isApplication && matches(entry, *name) && (!best || entry.standing() < best->standing()))
                    best = &entry;
        }
        if (best) return *best;
    }
    return std::nullopt;
}

std::optional<DesktopEntry> DesktopEntries::forExecutable(
    const fs::path& executable, const std::optional<std::vector<std::string>>& arguments) const {
    const std::vector<std::size_t>* candidates = nullptr;
    if (auto found = byPath_.find(resolved(executable)); found != byPath_.end())
        candidates = &found->second;
    else if (auto named = byName_.find(executable.filename().string()); named != byName_.end())
        candidates = &named->second;
    if (!candidates || candidates->empty()) return std::nullopt;
    // Lower is better: standing, then an entry whose arguments the process has (the most of
    // them), then search order. Without the process's arguments the entry that runs the file
    // plainly (the fewest arguments) names it.
    auto rank = [&](std::size_t at) {
        const auto& entry = entries_[at];
        const auto count = static_cast<std::ptrdiff_t>(entry.arguments.size());
        if (!arguments) return std::tuple(entry.standing(), 0, count, at);
        const auto given = argumentsGiven(entry, *arguments);
        return std::tuple(entry.standing(), given ? 0 : 1, given ? -static_cast<std::ptrdiff_t>(*given) : 0, at);
    };
    const auto best = *std::min_element(candidates->begin(), candidates->end(),
                                        [&](std::size_t a, std::size_t b) { return rank(a) < rank(b); });
    return entries_[best];
}

}  // namespace pellory::platform
