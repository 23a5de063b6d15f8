// A desktop entry's text as the workspace reads it: keys, localised names, the escapes of string
// values and the program Exec runs. Whatever a file holds, what is read, written back as a
// desktop entry (escaped, and the program quoted as Exec quotes), reads the same again; and a
// locale's name is one the entry has, found whenever the entry has a plain Name.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "PlatformKitLinux/workspace/DesktopEntries.h"
#include "fuzz/FuzzCheck.h"

using namespace pellory::platform;

namespace {

std::string escaped(std::string_view value) {
    std::string out;
    for (const char c : value) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case ' ': out += "\\s"; break;
        default: out += c;
        }
    }
    return out;
}

// One Exec word in double quotes.
std::string execQuoted(std::string_view word) {
    std::string out = "\"";
    for (const char c : word) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        out += c;
    }
    return out + '"';
}

std::string writtenBack(const DesktopEntry& entry) {
    std::string text = "[Desktop Entry]\n";
    for (const auto& [locale, name] : entry.names)
        text += (locale.empty() ? std::string("Name") : "Name[" + locale + "]") + "=" + escaped(name) + "\n";
    if (entry.startupWMClass) text += "StartupWMClass=" + escaped(*entry.startupWMClass) + "\n";
    text += "Icon=" + escaped(entry.icon) + "\n";
    if (entry.noDisplay) text += "NoDisplay=true\n";
    if (entry.hidden) text += "Hidden=true\n";
    if (!entry.isApplication) text += "Type=Link\n";
    if (entry.isSettings) text += "Categories=Utility;Settings;\n";
    if (entry.terminal) text += "Terminal=true\n";
    if (!entry.programs.empty()) text += "TryExec=" + escaped(entry.programs[0]) + "\n";
    if (entry.programs.size() > 1 || (!entry.programs.empty() && !entry.arguments.empty())) {
        // A program named env is written after one, which Exec looks through.
        const auto& program = entry.programs.back();
        const std::string prefix = std::filesystem::path(program).filename() == "env" ? "env " : "";
        std::string command = prefix + execQuoted(program);
        for (const auto& argument : entry.arguments) command += " " + execQuoted(argument);
        text += "Exec=" + escaped(command + " %U") + "\n";
    }
    return text;
}

}  // namespace

// The first byte's worth of text is a locale, the rest the file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t localeSize = std::min<std::size_t>(data[0] % 16, size - 1);
    const std::string locale(reinterpret_cast<const char*>(data) + 1, localeSize);
    const std::string_view text(reinterpret_cast<const char*>(data) + 1 + localeSize, size - 1 - localeSize);

    const auto entry = desktopEntryFrom(text);
    FUZZ_CHECK(entry.programs.size() <= 2);
    for (const auto& program : entry.programs) FUZZ_CHECK(!program.empty());
    if (entry.programs.size() == 2) FUZZ_CHECK(entry.programs[0] != entry.programs[1]);
    if (entry.startupWMClass) FUZZ_CHECK(!entry.startupWMClass->empty());
    for (const auto& [key, name] : entry.names) FUZZ_CHECK(key.find_first_of("=\n") == std::string::npos);

    const auto again = desktopEntryFrom(writtenBack(entry));
    FUZZ_CHECK(again == entry);

    const auto name = entry.localizedName(locale);
    if (entry.names.contains("")) FUZZ_CHECK(name.has_value());
    if (name) {
        bool known = false;
        for (const auto& [key, value] : entry.names) known = known || value == *name;
        FUZZ_CHECK(known);
    }
    return 0;
}
