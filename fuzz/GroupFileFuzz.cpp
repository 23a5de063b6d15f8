// The group file as the filter reads it to let members of adm and sudo see every user's
// connections: a group is granted exactly for the lines whose name is adm or sudo and whose id
// is a number, each id once, whatever else the file holds.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "netfilter/FlowReaders.h"

namespace {

// The same rule written plainly: fields by splitting on every colon, the id digit by digit.
std::optional<gid_t> grantedGroup(std::string_view line) {
    std::vector<std::string_view> fields;
    for (std::size_t start = 0;;) {
        const auto colon = line.find(':', start);
        fields.push_back(line.substr(start, colon == std::string_view::npos ? colon : colon - start));
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    if (fields.size() < 4 || (fields[0] != "adm" && fields[0] != "sudo") || fields[2].empty()) return std::nullopt;
    std::uint64_t id = 0;
    for (const char c : fields[2]) {
        if (c < '0' || c > '9') return std::nullopt;
        id = id * 10 + static_cast<std::uint64_t>(c - '0');
        if (id > 0xffffffffu) return std::nullopt;
    }
    return static_cast<gid_t>(id);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto granted = pellory::net::systemReaderGroups(text);
    std::vector<gid_t> expected;
    for (std::size_t start = 0; start <= text.size();) {
        const auto end = std::min(text.find('\n', start), text.size());
        if (const auto gid = grantedGroup(text.substr(start, end - start));
            gid && std::ranges::find(expected, *gid) == expected.end())
            expected.push_back(*gid);
        start = end + 1;
    }
    FUZZ_CHECK(granted == expected);
    return 0;
}
