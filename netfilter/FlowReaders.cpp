#include "netfilter/FlowReaders.h"

#include <algorithm>
#include <charconv>
#include <ranges>

#include "PlatformKit/system/ProcFiles.h"

namespace pellory::net {

std::vector<gid_t> systemReaderGroups(std::string_view groupFileText) {
    std::vector<gid_t> found;
    for (const auto range : groupFileText | std::views::split('\n')) {
        const std::string_view line(range.begin(), range.end());
        // name:password:gid:members
        const auto first = line.find(':');
        if (first == std::string_view::npos) continue;
        const auto name = line.substr(0, first);
        if (name != "adm" && name != "sudo") continue;
        const auto second = line.find(':', first + 1);
        if (second == std::string_view::npos) continue;
        const auto third = line.find(':', second + 1);
        if (third == std::string_view::npos) continue;
        const auto id = line.substr(second + 1, third - second - 1);
        std::uint32_t gid = 0;
        const auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), gid);
        if (id.empty() || error != std::errc{} || end != id.data() + id.size()) continue;
        if (std::ranges::find(found, gid) == found.end()) found.push_back(gid);
    }
    return found;
}

std::vector<gid_t> systemReaderGroups(const std::filesystem::path& groupFile) {
    const auto text = platform::system::readTextFile(groupFile);
    return text ? systemReaderGroups(std::string_view(*text)) : std::vector<gid_t>{};
}

FlowReader readerFor(uid_t uid, std::span<const gid_t> groups, std::span<const gid_t> readerGroups) {
    if (uid == 0) return FlowReader::everyone();
    for (const gid_t group : groups)
        if (std::ranges::find(readerGroups, group) != readerGroups.end()) return FlowReader::everyone();
    return FlowReader::user(uid);
}

}  // namespace pellory::net
