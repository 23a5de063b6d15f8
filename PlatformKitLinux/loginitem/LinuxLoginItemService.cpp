#include "PlatformKitLinux/loginitem/LinuxLoginItemService.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>
#include <utility>

#include "PlatformKit/files/Files.h"

namespace pellory::platform {

namespace {

constexpr const char* entryName = "com.veskor.pellory.desktop";

std::string_view trimmedBlanks(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// The escapes of a desktop entry's string values: \s \n \t \r \\.
std::string unescapeEntryValue(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        switch (value[i + 1]) {
        case 's': out += ' '; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case '\\': out += '\\'; break;
        default: out += value.substr(i, 2); break;
        }
        ++i;
    }
    return out;
}

// The program of an Exec command line (already unescaped): its first argument, unquoted.
std::optional<std::string> autostartProgram(std::string_view exec) {
    std::size_t i = exec.find_first_not_of(" \t");
    if (i == std::string_view::npos) return std::nullopt;
    std::string program;
    if (exec[i] == '"') {
        bool closed = false;
        for (++i; i < exec.size(); ++i) {
            const char c = exec[i];
            if (c == '"') {
                closed = true;
                break;
            }
            if (c == '\\' && i + 1 < exec.size() && std::strchr("\"`$\\", exec[i + 1]) != nullptr) ++i;
            program += exec[i];
        }
        if (!closed) return std::nullopt;
    } else {
        const auto end = exec.find_first_of(" \t\n", i);
        program = exec.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
    }
    std::string unpercented;
    for (std::size_t k = 0; k < program.size(); ++k) {
        unpercented += program[k];
        if (program[k] == '%' && k + 1 < program.size() && program[k + 1] == '%') ++k;
    }
    return unpercented;
}

struct AutostartEntry {
    std::optional<std::string> exec;
    bool hidden = false;
    bool autostartEnabled = true;
};

// The keys of the "Desktop Entry" group that decide whether the session starts the program.
AutostartEntry parseEntry(std::string_view text) {
    AutostartEntry entry;
    bool inMainGroup = false;
    bool sawHidden = false, sawEnabled = false;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = trimmedBlanks(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        const auto equals = line.find('=');
        if (!inMainGroup || equals == std::string_view::npos) continue;
        const std::string_view key = trimmedBlanks(line.substr(0, equals));
        const std::string value = unescapeEntryValue(trimmedBlanks(line.substr(equals + 1)));
        // A repeated key is invalid; the first one counts.
        if (key == "Exec" && !entry.exec) entry.exec = value;
        if (key == "Hidden" && !std::exchange(sawHidden, true)) entry.hidden = value == "true";
        if (key == "X-GNOME-Autostart-enabled" && !std::exchange(sawEnabled, true))
            entry.autostartEnabled = value != "false";
    }
    return entry;
}

bool namesProgram(const std::string& candidate, const std::filesystem::path& program) {
    if (candidate == program.string()) return true;
    std::filesystem::path path(candidate);
    if (!path.is_absolute()) return false;
    std::error_code error;
    return std::filesystem::equivalent(path, program, error) && !error;
}

}  // namespace

LinuxLoginItemService::LinuxLoginItemService() : LinuxLoginItemService(currentExecutable(), defaultAutostartFolder()) {}

LinuxLoginItemService::LinuxLoginItemService(std::optional<std::filesystem::path> program,
                                             std::filesystem::path autostartFolder)
    : program_(std::move(program)), folder_(std::move(autostartFolder)) {}

std::optional<std::filesystem::path> LinuxLoginItemService::currentExecutable(const std::filesystem::path& root) {
    std::error_code error;
    auto target = std::filesystem::read_symlink(root / "proc/self/exe", error);
    if (error || target.empty() || !target.is_absolute()) return std::nullopt;
    // The kernel marks a program that was replaced or removed since it started; its path no
    // longer starts this program.
    if (target.string().ends_with(" (deleted)")) return std::nullopt;
    return target;
}

std::filesystem::path LinuxLoginItemService::defaultAutostartFolder() {
    // configDirectory() is the program's folder inside $XDG_CONFIG_HOME; autostart is its sibling.
    return files::configDirectory().parent_path() / "autostart";
}

std::string LinuxLoginItemService::execValue(const std::filesystem::path& program) {
    std::string quoted = "\"";
    for (char c : program.string()) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    // The string-value escapes apply on top of the quoting, so a backslash ends up as four.
    std::string value;
    for (char c : quoted) {
        switch (c) {
        case '\\': value += "\\\\"; break;
        case '\n': value += "\\n"; break;
        case '\t': value += "\\t"; break;
        case '\r': value += "\\r"; break;
        default: value += c; break;
        }
    }
    return value;
}

std::filesystem::path LinuxLoginItemService::entryPath() const { return folder_ / entryName; }

LoginItemStatus LinuxLoginItemService::status() {
    if (!program_) return LoginItemStatus::notFound;
    // An entry we cannot read is one the session cannot read either: it starts nothing.
    auto contents = files::readFile(entryPath(), files::largestSettingsFile);
    if (!contents) return LoginItemStatus::notRegistered;
    const auto entry = parseEntry(*contents);
    if (!entry.exec || entry.hidden || !entry.autostartEnabled) return LoginItemStatus::notRegistered;
    const auto program = autostartProgram(*entry.exec);
    if (!program || !namesProgram(*program, *program_)) return LoginItemStatus::notRegistered;
    return LoginItemStatus::enabled;
}

std::expected<void, LoginItemError> LinuxLoginItemService::registerItem() {
    if (!program_)
        return std::unexpected(LoginItemError{
            "Pellory cannot be set to open at login because the location of its program could not be determined."});
    const std::string contents =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Pellory\n"
        "Exec=" +
        execValue(*program_) +
        "\n"
        "X-GNOME-Autostart-enabled=true\n";
    if (auto written = files::writeAtomically(entryPath(), contents); !written) {
        // A folder that could not be created is reported as the entry that could not be written.
        auto error = written.error();
        error.path = entryPath();
        error.operation = FileError::Operation::write;
        return std::unexpected(LoginItemError{error.description()});
    }
    return {};
}

std::expected<void, LoginItemError> LinuxLoginItemService::unregisterItem() {
    const auto path = entryPath();
    // No entry, or no folder for one: nothing starts the program at login.
    if (::unlink(path.c_str()) == 0 || errno == ENOENT || errno == ENOTDIR) return {};
    const char* reason = ::strerrordesc_np(errno);
    std::string message = "The file “" + path.string() + "” could not be removed";
    message += reason != nullptr ? std::string(": ") + reason + "." : ".";
    return std::unexpected(LoginItemError{std::move(message)});
}

bool LinuxLoginItemService::openSystemSettingsLoginItems() { return false; }
}  // namespace pellory::platform
