#include "netshared/ProcessIdentity.h"

#include <array>
#include <vector>

namespace pellory::net::ProcessIdentity {

namespace {
std::vector<std::string_view> pieces(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) out.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return out;
}
}  // namespace

std::optional<std::string> lastComponent(std::string_view path) {
    auto parts = pieces(path);
    if (!parts.empty()) return std::string(parts.back());
    if (!path.empty()) return std::string(path);
    return std::nullopt;
}

bool namesProgramFile(std::string_view executablePath) { return executablePath.starts_with('/'); }

std::string claimedName(std::string_view processName) {
    if (processName.empty()) return "Unknown";
    return "A process that called itself “" + std::string(processName) + "”";
}

std::string displayName(std::string_view executablePath, std::string_view processName) {
    // A name alone is the process's own word: "firefox" from anyone.
    if (!namesProgramFile(executablePath)) return claimedName(processName);
    if (!processName.empty()) return std::string(processName);
    return "Unknown";
}

}  // namespace pellory::net::ProcessIdentity
