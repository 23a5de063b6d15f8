#include "PlatformKit/foundation/SystemVersion.h"

#include <sys/utsname.h>

#include <fstream>
#include <optional>

namespace pellory::platform {
namespace {

// os-release values may be quoted with single or double quotes and use backslash escapes.
std::string unquote(std::string value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        std::string out;
        for (std::size_t i = 1; i + 1 < value.size(); ++i) {
            if (value[i] == '\\' && i + 2 < value.size()) ++i;
            out += value[i];
        }
        return out;
    }
    return value;
}

std::optional<std::string> prettyName(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        constexpr std::string_view key = "PRETTY_NAME=";
        if (line.starts_with(key)) {
            auto value = unquote(line.substr(key.size()));
            if (!value.empty()) return value;
        }
    }
    return std::nullopt;
}

}  // namespace

std::string operatingSystemVersion(const std::filesystem::path& root) {
    for (const char* relative : {"etc/os-release", "usr/lib/os-release"}) {
        if (auto name = prettyName(root / relative)) return *name;
    }
    utsname names{};
    if (uname(&names) != 0) return "Linux";
    return std::string(names.sysname) + " " + names.release;
}

}  // namespace pellory::platform
