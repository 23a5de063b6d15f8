#include "PlatformKit/testing/ResidentCode.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>

#include "PlatformKit/system/ProcFiles.h"

namespace pellory::platform::testing {

std::uint64_t residentCodeKilobytes(CodeOf which) {
    const auto smaps = system::readTextFile("/proc/self/smaps", 16 << 20).value_or("");
    const auto self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::uint64_t total = 0;
    bool inCode = false;
    std::size_t at = 0;
    while (at < smaps.size()) {
        const auto end = std::min(smaps.find('\n', at), smaps.size());
        const std::string_view line(smaps.data() + at, end - at);
        at = end + 1;
        // A mapping's first line starts with its range; its attributes with a word and a colon.
        const auto colon = line.find(':');
        if (colon == std::string_view::npos || line.substr(0, colon).find_first_of(" -") != std::string_view::npos)
            inCode = line.find(" r-xp ") != std::string_view::npos &&
                     (which == CodeOf::programFile ? line.ends_with(self) : line.find(" /") != std::string_view::npos);
        else if (inCode && line.starts_with("Rss:"))
            total += system::parseUnsigned(system::trimmed(line.substr(4, line.size() - 4 - 3))).value_or(0);
    }
    return total;
}

}  // namespace pellory::platform::testing
