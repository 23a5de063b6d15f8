#include "PlatformKitLinux/sway/SwayBindings.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wordexp.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>
#include <memory>
#include <unordered_map>

#include "PlatformKit/files/Files.h"
#include "PlatformKit/foundation/Environment.h"
#include "PlatformKit/keyboard/KeyCodeTable.h"
#include "PlatformKit/process/ProcessStartTime.h"
#include "PlatformKit/process/ProcessTable.h"
#include "PlatformKitLinux/keyboard/XkbLegends.h"

namespace pellory::platform::sway {

// Named, so that a unity build joining this folder's files keeps these helpers apart.
namespace bindingtext {

constexpr std::string_view ourPrefix = "nop pellory ";
constexpr std::string_view ownerPrefix = "owner ";

// "<pid> <start time>", both positive; nothing for any other text.
std::optional<RecordOwner> ownerOf(std::string_view text) {
    const auto space = text.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    RecordOwner owner;
    const auto pid = text.substr(0, space);
    const auto started = text.substr(space + 1);
    const auto a = std::from_chars(pid.data(), pid.data() + pid.size(), owner.pid);
    const auto b = std::from_chars(started.data(), started.data() + started.size(), owner.startTime);
    if (a.ec != std::errc() || a.ptr != pid.data() + pid.size() || b.ec != std::errc() ||
        b.ptr != started.data() + started.size() || owner.pid <= 0 || owner.startTime <= 0)
        return std::nullopt;
    return owner;
}
// Every combination there is, each on its line, stays far below this.
constexpr std::uint64_t largestRecord = 1024 * 1024;
// A line grown past this by its substitutions is no binding anyone wrote by hand.
constexpr std::size_t longestExpandedLine = 64 * 1024;
// Longer names are not looked up: no variable of a real configuration is this long.
constexpr std::size_t longestVariableName = 256;
// Blocks nest a level or two in a real configuration.
constexpr std::size_t deepestBlock = 16;

// The keysym each Linux key code types on the US layout with no modifier; 0 where none. Compiled
// once, from the system's keyboard data.
const std::array<xkb_keysym_t, 256>& usKeysyms() {
    static const std::array<xkb_keysym_t, 256> table = [] {
        std::array<xkb_keysym_t, 256> keysyms{};
        xkb::Context context(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
        if (!context) return keysyms;
        xkb::forwardLog(context.get());
        const xkb_rule_names names{.rules = "evdev", .model = "pc105", .layout = "us", .variant = "", .options = ""};
        xkb::Keymap keymap(xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
        if (!keymap) return keysyms;
        for (std::size_t code = 0; code + 8 < keysyms.size(); ++code) {
            const xkb_keysym_t* syms = nullptr;
            if (xkb_keymap_key_get_syms_by_level(keymap.get(), static_cast<xkb_keycode_t>(code + 8), 0, 0, &syms) >= 1)
                keysyms[code] = syms[0];
        }
        return keysyms;
    }();
    return table;
}

std::string lowered(std::string_view text) {
    std::string out(text);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::optional<std::uint32_t> modifierNamed(std::string_view name) {
    // Never destroyed: a bindings job still running as a short-lived process exits reads it.
    static const auto& names = *new const std::map<std::string, std::uint32_t, std::less<>>{
        {"shift", SwayModifiers::shift},  {"lock", SwayModifiers::lock}, {"control", SwayModifiers::control},
        {"ctrl", SwayModifiers::control}, {"mod1", SwayModifiers::mod1}, {"alt", SwayModifiers::mod1},
        {"mod2", SwayModifiers::mod2},    {"mod3", SwayModifiers::mod3}, {"mod4", SwayModifiers::mod4},
        {"super", SwayModifiers::mod4},   {"mod5", SwayModifiers::mod5},
    };
    const auto found = names.find(lowered(name));
    if (found == names.end()) return std::nullopt;
    return found->second;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

// Words split at blanks; a quoted word keeps its blanks and loses its quotes.
std::vector<std::string> words(std::string_view line) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isSpace(line[i])) ++i;
        if (i >= line.size()) break;
        std::string word;
        while (i < line.size() && !isSpace(line[i])) {
            if (line[i] == '"' || line[i] == '\'') {
                const char quote = line[i++];
                while (i < line.size() && line[i] != quote) {
                    if (line[i] == '\\' && i + 1 < line.size()) ++i;
                    word += line[i++];
                }
                if (i < line.size()) ++i;
            } else {
                word += line[i++];
            }
        }
        out.push_back(std::move(word));
    }
    return out;
}

bool isNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// Replaces every `$name` by the value of the longest variable it starts with, as sway does.
std::optional<std::string> substituted(std::string_view line,
                                       const std::unordered_map<std::string, std::string>& variables) {
    std::string out;
    std::size_t i = 0;
    while (i < line.size()) {
        if (line[i] != '$' || variables.empty()) {
            out += line[i++];
        } else {
            std::size_t end = i + 1;
            while (end < line.size() && end - i <= longestVariableName && isNameChar(line[end])) ++end;
            bool replaced = false;
            for (std::size_t length = end - i; length > 1 && !replaced; --length) {
                const auto found = variables.find(std::string(line.substr(i, length)));
                if (found == variables.end()) continue;
                out += found->second;
                i += length;
                replaced = true;
            }
            if (!replaced) out += line[i++];
        }
        if (out.size() > longestExpandedLine) return std::nullopt;
    }
    return out;
}

// The key a bindsym or bindcode combination names, with its modifiers; nothing for mouse
// buttons, several keys, or a name that is no key.
std::optional<BoundKey> boundKeyOf(std::string_view combo, bool byCode) {
    BoundKey key;
    std::optional<std::string_view> keyName;
    std::size_t start = 0;
    while (start <= combo.size()) {
        auto end = combo.find('+', start);
        if (end == std::string_view::npos) end = combo.size();
        // "+" alone, or at the end, is the plus key itself.
        if (end == start && end < combo.size()) end = start + 1;
        const auto part = combo.substr(start, end - start);
        start = end + 1;
        if (part.empty()) return std::nullopt;
        if (const auto modifier = modifierNamed(part)) {
            key.modifiers |= *modifier;
            continue;
        }
        const auto name = lowered(part);
        if (name.size() == 6 && name.starts_with("group")) continue;  // a layout group, still this key
        if (keyName) return std::nullopt;
        keyName = part;
    }
    if (!keyName) return std::nullopt;
    if (byCode) {
        std::uint32_t code = 0;
        const auto* first = keyName->data();
        const auto* last = first + keyName->size();
        const auto [ptr, error] = std::from_chars(first, last, code);
        if (error != std::errc() || ptr != last || code == 0 || code > 0xFFFF) return std::nullopt;
        key.keycode = code;
        return key;
    }
    const std::string name(*keyName);
    if (lowered(name).starts_with("button")) return std::nullopt;
    xkb_keysym_t keysym = xkb_keysym_from_name(name.c_str(), XKB_KEYSYM_NO_FLAGS);
    if (keysym == XKB_KEY_NoSymbol) keysym = xkb_keysym_from_name(name.c_str(), XKB_KEYSYM_CASE_INSENSITIVE);
    if (keysym == XKB_KEY_NoSymbol) return std::nullopt;
    key.keysym = xkb_keysym_to_lower(keysym);
    return key;
}

// A bind or unbind line, its words after the block headers it sits in.
void applyBinding(const std::vector<std::string>& line, std::set<BoundKey>& bindings) {
    if (line.empty()) return;
    const auto verb = lowered(line[0]);
    const bool bind = verb == "bindsym" || verb == "bindcode";
    const bool unbind = verb == "unbindsym" || verb == "unbindcode";
    if (!bind && !unbind) return;
    std::size_t at = 1;
    while (at < line.size() && line[at].starts_with("--")) ++at;
    if (at >= line.size()) return;
    // A binding needs a command; an unbind takes none.
    if (bind && at + 1 >= line.size()) return;
    const auto key = boundKeyOf(line[at], verb.ends_with("code"));
    if (!key) return;
    if (bind)
        bindings.insert(*key);
    else
        bindings.erase(*key);
}

// Lines as sway reads them: comments dropped, a backslash at the end joining the next line.
std::vector<std::string> configLines(std::string_view config) {
    std::vector<std::string> lines;
    std::string pending;
    std::size_t start = 0;
    while (start < config.size()) {
        auto end = config.find('\n', start);
        if (end == std::string_view::npos) end = config.size();
        auto line = trimmed(config.substr(start, end - start));
        start = end + 1;
        if (pending.empty() && line.starts_with('#')) continue;
        if (line.ends_with('\\')) {
            pending.append(line.substr(0, line.size() - 1));
            if (pending.size() > longestExpandedLine) pending.clear();
            continue;
        }
        pending.append(line);
        lines.push_back(std::move(pending));
        pending.clear();
    }
    if (!pending.empty()) lines.push_back(std::move(pending));
    return lines;
}

// Whether a block header's words open a mode other than the default one.
bool opensOtherMode(const std::vector<std::string>& header) {
    if (header.empty() || lowered(header[0]) != "mode") return false;
    for (std::size_t i = 1; i < header.size(); ++i)
        if (!header[i].starts_with("--")) return header[i] != "default";
    return true;
}

}  // namespace bindingtext

std::optional<SwayCombo> swayCombo(const Swallowable::KeyCombination& combination) {
    using namespace bindingtext;
    if (combination.flags & ModifierFlags::function) return std::nullopt;
    const auto linux = KeyCodeTable::linuxKeyCode(combination.keyCode);
    if (!linux || *linux + 8u >= usKeysyms().size()) return std::nullopt;
    const xkb_keysym_t keysym = usKeysyms()[*linux];
    if (keysym == XKB_KEY_NoSymbol) return std::nullopt;
    std::array<char, 64> name{};
    if (xkb_keysym_get_name(keysym, name.data(), name.size()) <= 0) return std::nullopt;

    SwayCombo combo;
    std::uint32_t modifiers = 0;
    const std::pair<std::uint64_t, std::pair<std::uint32_t, const char*>> order[] = {
        {ModifierFlags::command, {SwayModifiers::mod4, "Mod4+"}},
        {ModifierFlags::option, {SwayModifiers::mod1, "Mod1+"}},
        {ModifierFlags::control, {SwayModifiers::control, "Ctrl+"}},
        {ModifierFlags::shift, {SwayModifiers::shift, "Shift+"}},
    };
    for (const auto& [flag, sway] : order)
        if (combination.flags & flag) {
            modifiers |= sway.first;
            combo.text += sway.second;
        }
    combo.symbolText = combo.text + name.data();
    // Escape's code, 9, alone would read as the digit's keysym an earlier version bound (and sway
    // then unbinds nothing): a leading zero, which sway reads as the same code, keeps it a code.
    const auto code = *linux + 8u;
    combo.text += (code < 10 ? "0" : "") + std::to_string(code);
    combo.bySymbol = {.modifiers = modifiers, .keysym = xkb_keysym_to_lower(keysym), .keycode = 0};
    combo.byKeycode = {.modifiers = modifiers, .keysym = 0, .keycode = *linux + 8u};
    return combo;
}

std::string ourCommand(const Swallowable::KeyCombination& combination) {
    using namespace bindingtext;
    return std::string(ourPrefix) + std::to_string(combination.keyCode) + "-" + std::to_string(combination.flags);
}

std::optional<Swallowable::KeyCombination> ourCombination(std::string_view command) {
    using namespace bindingtext;
    command = trimmed(command);
    if (!command.starts_with(ourPrefix)) return std::nullopt;
    command.remove_prefix(ourPrefix.size());
    const auto dash = command.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    Swallowable::KeyCombination combination;
    const auto keyPart = command.substr(0, dash);
    const auto flagsPart = command.substr(dash + 1);
    const auto key = std::from_chars(keyPart.data(), keyPart.data() + keyPart.size(), combination.keyCode);
    const auto flags = std::from_chars(flagsPart.data(), flagsPart.data() + flagsPart.size(), combination.flags);
    if (key.ec != std::errc() || key.ptr != keyPart.data() + keyPart.size() || flags.ec != std::errc() ||
        flags.ptr != flagsPart.data() + flagsPart.size() || keyPart.empty() || flagsPart.empty())
        return std::nullopt;
    return combination;
}

std::string bindCommand(const Swallowable::KeyCombination& combination, const SwayCombo& combo) {
    return "bindcode --no-repeat " + combo.text + " " + ourCommand(combination);
}

namespace bindingtext {

// Whether a combination's text names its key by code, as we bind it now. Every code of a key is
// past 8, so a single digit is the digit key's keysym, as an earlier version named it.
bool namesCode(std::string_view comboText) {
    const auto plus = comboText.rfind('+');
    const auto key = plus == std::string_view::npos ? comboText : comboText.substr(plus + 1);
    return key.size() > 1 && std::ranges::all_of(key, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace bindingtext

std::string unbindCommand(std::string_view comboText) {
    return (bindingtext::namesCode(comboText) ? "unbindcode " : "unbindsym ") + std::string(comboText);
}

namespace bindingtext {

// What reading a configuration and the files it includes shares.
struct ConfigReading {
    const IncludeReader& include;
    std::set<BoundKey> bindings;
    std::unordered_map<std::string, std::string> variables;
    std::size_t variableBytes = 0;   // what the values hold in all, bounded as a line is
    std::set<std::string> included;  // every file read, each read once as sway does
    std::size_t filesRead = 0;

    void read(std::string_view config, const std::filesystem::path& path, std::size_t depth);
};

// A configuration includes a few files; a chain this long is a loop sway would not follow either.
constexpr std::size_t deepestInclude = 16;
constexpr std::size_t mostIncludedFiles = 256;

void ConfigReading::read(std::string_view config, const std::filesystem::path& path, std::size_t depth) {
    // The words of each open block's header, outermost first.
    std::vector<std::vector<std::string>> blocks;
    int otherModes = 0;                              // open blocks of a mode that is not the default one
    std::optional<std::vector<std::string>> header;  // a line waiting for the "{" on the next line
    std::size_t deeper = 0;  // open blocks past the deepest followed, whose lines count for nothing

    const auto lines = configLines(config);
    for (std::size_t index = 0; index < lines.size(); ++index) {
        const auto raw = words(lines[index]);
        // A variable's own name is never substituted, its value is.
        if (raw.size() >= 3 && lowered(raw[0]) == "set" && raw[1].starts_with('$')) {
            std::string value;
            for (std::size_t i = 2; i < raw.size(); ++i) value += (i > 2 ? " " : "") + raw[i];
            auto expandedValue = substituted(value, variables);
            if (expandedValue && variableBytes + expandedValue->size() <= longestExpandedLine * 16) {
                variableBytes += expandedValue->size();
                variables[raw[1]] = *std::move(expandedValue);
            }
            continue;
        }
        const auto expanded = substituted(lines[index], variables);
        if (!expanded) continue;
        const auto line = std::string(trimmed(*expanded));
        if (line.empty()) continue;
        if (line == "}") {
            if (deeper > 0) {
                --deeper;
            } else if (!blocks.empty()) {
                if (opensOtherMode(blocks.back())) --otherModes;
                blocks.pop_back();
            }
            continue;
        }
        if (line == "{" || line.ends_with('{')) {
            auto headerWords = line == "{" ? header.value_or(std::vector<std::string>{})
                                           : words(std::string_view(line).substr(0, line.size() - 1));
            header.reset();
            if (blocks.size() >= deepestBlock) {
                ++deeper;
                continue;
            }
            if (opensOtherMode(headerWords)) ++otherModes;
            blocks.push_back(std::move(headerWords));
            continue;
        }
        header.reset();
        auto lineWords = words(line);
        if (index + 1 < lines.size() && trimmed(lines[index + 1]) == "{") {
            header = std::move(lineWords);
            continue;
        }
        if (otherModes > 0 || deeper > 0) continue;
        // An included file's lines stand where its include does, found from this file's folder.
        if (blocks.empty() && lineWords.size() == 2 && lowered(lineWords[0]) == "include") {
            if (!include || depth >= deepestInclude) continue;
            for (auto& file : include(lineWords[1], path.parent_path())) {
                if (filesRead >= mostIncludedFiles) break;
                if (!included.insert(file.path.string()).second) continue;
                ++filesRead;
                read(file.text, file.path, depth + 1);
            }
            continue;
        }
        std::vector<std::string> full;
        for (const auto& block : blocks) full.insert(full.end(), block.begin(), block.end());
        full.insert(full.end(), lineWords.begin(), lineWords.end());
        applyBinding(full, bindings);
    }
}

// The pattern as a shell word with the folder before it, quoted, when it does not start at the
// root, the home folder or a variable.
std::string rootedPattern(const std::string& pattern, const std::filesystem::path& folder) {
    if (pattern.empty() || pattern.front() == '/' || pattern.front() == '~' || pattern.front() == '$' || folder.empty())
        return pattern;
    std::string quoted = "'";
    for (const char c : folder.string()) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'/" + pattern;
}

}  // namespace bindingtext

std::set<BoundKey> configBindings(std::string_view config, const std::filesystem::path& path,
                                  const IncludeReader& include) {
    bindingtext::ConfigReading reading{.include = include};
    if (!path.empty()) {
        std::error_code error;
        const auto resolved = std::filesystem::canonical(path, error);
        reading.included.insert(error ? path.string() : resolved.string());
    }
    reading.read(config, path, 0);
    return std::move(reading.bindings);
}

std::vector<IncludedFile> includedFiles(const std::string& pattern, const std::filesystem::path& folder) {
    std::vector<IncludedFile> files;
    // Without the including file's folder, a relative name names nothing we could find.
    if (folder.empty() && !pattern.starts_with('/') && !pattern.starts_with('~') && !pattern.starts_with('$'))
        return files;
    wordexp_t expansion{};
    // Never a command: the configuration is text, not a script for us to run.
    if (::wordexp(bindingtext::rootedPattern(pattern, folder).c_str(), &expansion, WRDE_NOCMD) != 0) return files;
    for (std::size_t i = 0; i < expansion.we_wordc && i < bindingtext::mostIncludedFiles; ++i) {
        std::filesystem::path found(expansion.we_wordv[i]);
        if (found.is_relative()) {
            if (folder.empty()) continue;
            found = folder / found;
        }
        std::error_code error;
        const auto resolved = std::filesystem::canonical(found, error);
        if (error || !std::filesystem::is_regular_file(resolved, error)) continue;
        auto text = files::readFile(resolved, bindingtext::largestRecord);
        if (!text) continue;
        files.push_back({resolved, *std::move(text)});
    }
    ::wordfree(&expansion);
    return files;
}

std::optional<std::filesystem::path> swayConfigPath(int pid) {
    namespace fs = std::filesystem;
    const fs::path process = fs::path("/proc") / std::to_string(pid);
    if (auto line = files::readFile(process / "cmdline", 64 * 1024)) {
        std::vector<std::string> arguments;
        std::size_t start = 0;
        while (start < line->size()) {
            auto end = line->find('\0', start);
            if (end == std::string::npos) end = line->size();
            arguments.push_back(line->substr(start, end - start));
            start = end + 1;
        }
        for (std::size_t i = 1; i < arguments.size(); ++i) {
            std::string named;
            if ((arguments[i] == "-c" || arguments[i] == "--config") && i + 1 < arguments.size())
                named = arguments[i + 1];
            else if (arguments[i].starts_with("--config="))
                named = arguments[i].substr(9);
            if (named.empty()) continue;
            fs::path path(named);
            // A relative name is the compositor's working folder's.
            if (path.is_relative()) {
                std::error_code error;
                const auto folder = fs::read_symlink(process / "cwd", error);
                if (error) return std::nullopt;
                path = folder / path;
            }
            return path;
        }
    }
    // Sway's own order of places, with the environment it was started in being ours.
    const auto variable = [](const char* name) { return environmentVariable(name).value_or(""); };
    const auto home = variable("HOME");
    auto configHome = variable("XDG_CONFIG_HOME");
    if (configHome.empty() && !home.empty()) configHome = home + "/.config";
    std::vector<fs::path> places;
    if (!home.empty()) places.push_back(fs::path(home) / ".sway/config");
    if (!configHome.empty()) places.push_back(fs::path(configHome) / "sway/config");
    if (!home.empty()) places.push_back(fs::path(home) / ".i3/config");
    if (!configHome.empty()) places.push_back(fs::path(configHome) / "i3/config");
    places.insert(places.end(), {"/etc/sway/config", "/etc/i3/config"});
    for (const auto& place : places) {
        std::error_code error;
        if (fs::exists(place, error)) return place;
    }
    return std::nullopt;
}

bool isBound(const std::set<BoundKey>& bindings, const SwayCombo& combo, xkb_keymap* keymap) {
    if (bindings.contains(combo.byKeycode)) return true;
    if (!keymap) return bindings.contains(combo.bySymbol);
    // sway matches a bindsym against what the key types with no modifier in the active layout.
    const auto layouts = xkb_keymap_num_layouts_for_key(keymap, combo.byKeycode.keycode);
    for (xkb_layout_index_t layout = 0; layout < layouts; ++layout) {
        const xkb_keysym_t* syms = nullptr;
        const int count = xkb_keymap_key_get_syms_by_level(keymap, combo.byKeycode.keycode, layout, 0, &syms);
        for (int i = 0; i < count; ++i)
            if (bindings.contains(
                    {.modifiers = combo.byKeycode.modifiers, .keysym = xkb_keysym_to_lower(syms[i]), .keycode = 0}))
                return true;
    }
    return false;
}

std::optional<BoundKey> comboKey(std::string_view comboText) {
    return bindingtext::boundKeyOf(comboText, bindingtext::namesCode(comboText));
}

std::filesystem::path recordPath(const std::filesystem::path& runtimeFolder, const std::filesystem::path& socket) {
    std::string name = "sway-bindings";
    for (const char c : socket.string())
        name += std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '-' ? c : '_';
    return runtimeFolder / "pellory" / name;
}

std::optional<Swallowable::KeyCombination> comboCombination(std::string_view text) {
    using namespace bindingtext;
    const auto plus = text.rfind('+');
    const auto keyName = plus == std::string_view::npos ? text : text.substr(plus + 1);
    if (keyName.empty() || keyName.size() > 64) return std::nullopt;
    Swallowable::KeyCombination combination;
    if (plus != std::string_view::npos) {
        // Never destroyed: the bindings queue may still read a record as a short-lived process exits.
        static const auto& flags =
            *new const std::map<std::string_view, std::uint64_t>{{"Mod4", ModifierFlags::command},
                                                                 {"Mod1", ModifierFlags::option},
                                                                 {"Ctrl", ModifierFlags::control},
                                                                 {"Shift", ModifierFlags::shift}};
        std::size_t start = 0;
        while (start <= plus) {
            const auto end = text.find('+', start);
            const auto found = flags.find(text.substr(start, end - start));
            if (found == flags.end()) return std::nullopt;
            combination.flags |= found->second;
            start = end + 1;
        }
    }
    // Only a text that renders back to itself: one order of modifiers, each once, the key's own
    // code (or, from an earlier version, its own name).
    if (namesCode(text)) {
        std::uint16_t code = 0;
        const auto [end, error] = std::from_chars(keyName.data(), keyName.data() + keyName.size(), code);
        if (error != std::errc() || end != keyName.data() + keyName.size() || code < 8) return std::nullopt;
        const auto virtualCode = KeyCodeTable::virtualKeyCode(static_cast<std::uint16_t>(code - 8));
        if (!virtualCode) return std::nullopt;
        combination.keyCode = *virtualCode;
        if (const auto combo = swayCombo(combination); combo && combo->text == text) return combination;
        return std::nullopt;
    }
    const std::string name(keyName);
    const xkb_keysym_t keysym = xkb_keysym_from_name(name.c_str(), XKB_KEYSYM_NO_FLAGS);
    if (keysym == XKB_KEY_NoSymbol) return std::nullopt;
    for (std::size_t code = 0; code < usKeysyms().size(); ++code) {
        if (usKeysyms()[code] != keysym) continue;
        const auto virtualCode = KeyCodeTable::virtualKeyCode(static_cast<std::uint16_t>(code));
        if (!virtualCode) continue;
        combination.keyCode = *virtualCode;
        if (const auto combo = swayCombo(combination); combo && combo->symbolText == text) return combination;
    }
    return std::nullopt;
}

bool isRunning(const RecordOwner& owner) {
    const auto started = processStartTime(static_cast<pid_t>(owner.pid));
    return started && *started == owner.startTime;
}

std::optional<RecordOwner> thisProcess() {
    const auto pid = currentProcessId();
    const auto started = processStartTime(pid);
    if (!started) return std::nullopt;
    return RecordOwner{.pid = static_cast<int>(pid), .startTime = *started};
}

std::expected<BindingRecord, std::string> readRecord(const std::filesystem::path& path) {
    using namespace bindingtext;
    // Whatever the record names is unbound in the compositor, so only a record no one else could
    // have written is read.
    const auto untrusted = [](const struct stat& info, bool folder) {
        return (folder ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode)) || info.st_uid != ::geteuid() ||
               (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    };
    for (const auto& [place, folder] : {std::pair{path.parent_path(), true}, std::pair{path, false}}) {
        struct stat info {};
        if (::lstat(place.c_str(), &info) != 0) {
            const int error = errno;
            if (error == ENOENT) return BindingRecord{};
            return std::unexpected(fmt::format("The record of our sway bindings {} could not be examined: {}.",
                                               place.string(), std::strerror(error)));
        }
        if (untrusted(info, folder))
            return std::unexpected(fmt::format(
                "The record of our sway bindings {} is not trusted, since {} is not this user's own {} or others "
                "can change it, so nothing it names is unbound.",
                path.string(), place.string(), folder ? "folder" : "file"));
    }
    auto text = files::readFile(path, largestRecord);
    if (!text) {
        if (text.error().kind == FileError::Kind::notFound) return BindingRecord{};
        return std::unexpected(text.error().description());
    }
    BindingRecord record;
    std::size_t start = 0;
    while (start < text->size()) {
        auto end = text->find('\n', start);
        if (end == std::string::npos) end = text->size();
        const auto line = trimmed(std::string_view(*text).substr(start, end - start));
        start = end + 1;
        if (line.empty()) continue;
        if (line.starts_with(ownerPrefix) && !record.owner) {
            if (auto owner = ownerOf(line.substr(ownerPrefix.size()))) {
                record.owner = owner;
                continue;
            }
        }
        if (comboCombination(line))
            record.combos.emplace_back(line);
        else
            ++record.foreignLines;
    }
    return record;
}

std::expected<void, std::string> writeRecord(const std::filesystem::path& path, const std::vector<std::string>& combos,
                                             const std::optional<RecordOwner>& owner) {
    if (combos.empty()) {
        std::error_code error;
        std::filesystem::remove(path, error);
        if (error)
            return std::unexpected("Could not remove the record of our sway bindings " + path.string() + ": " +
                                   error.message() + ".");
        return {};
    }
    std::string text;
    if (owner) text += fmt::format("{}{} {}\n", bindingtext::ownerPrefix, owner->pid, owner->startTime);
    for (const auto& combo : combos) text += combo + "\n";
    if (auto written = files::writeAtomically(path, text); !written)
        return std::unexpected(written.error().description());
    return {};
}

}  // namespace pellory::platform::sway
