#include "PlatformKit/process/ProcessStartTime.h"

#include <unistd.h>

#include <atomic>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string>

#include "PlatformKit/system/ProcFiles.h"

namespace pellory::platform {

std::optional<std::int64_t> bootTime(const std::filesystem::path& root) {
    std::ifstream in(root / "proc" / "stat");
    std::string line;
    while (std::getline(in, line)) {
        constexpr std::string_view key = "btime ";
        if (!line.starts_with(key)) continue;
        std::int64_t value = 0;
        const char* begin = line.data() + key.size();
        const char* end = line.data() + line.size();
        const auto [ptr, error] = std::from_chars(begin, end, value);
        if (error != std::errc{} || ptr == begin || value < 0) return std::nullopt;
        return value;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> startTicksFromStatLine(std::string_view statLine) {
    const auto close = statLine.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    // After ") " come field 3 (state) onwards; starttime is field 22, the 20th from there.
    std::string_view rest = statLine.substr(close + 1);
    int field = 2;
    while (!rest.empty()) {
        const auto start = rest.find_first_not_of(' ');
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
        const auto stop = std::min(rest.find(' '), rest.size());
        ++field;
        if (field == 22) {
            std::uint64_t ticks = 0;
            const std::string_view token = rest.substr(0, stop);
            const auto [ptr, error] = std::from_chars(token.data(), token.data() + token.size(), ticks);
            if (error != std::errc{} || ptr != token.data() + token.size()) return std::nullopt;
            return ticks;
        }
        rest.remove_prefix(stop);
    }
    return std::nullopt;
}

std::optional<std::int64_t> processStartTime(pid_t pid, const std::filesystem::path& root) {
    if (pid <= 0) return std::nullopt;
    // Read with a buffer on the stack: a stream's own buffer is allocated and freed at each call.
    const auto text = system::readTextFile(root / "proc" / std::to_string(pid) / "stat", 64 * 1024);
    if (!text || text->empty()) return std::nullopt;
    const auto ticks = startTicksFromStatLine(std::string_view(*text).substr(0, text->find('\n')));
    // The live boot time never changes while the machine runs, and /proc/stat is long: it is read
    // once, not for every process named.
    static std::atomic<std::int64_t> liveBoot{-1};
    std::optional<std::int64_t> boot;
    if (root != "/") {
        boot = bootTime(root);
    } else if (const auto known = liveBoot.load(std::memory_order_relaxed); known >= 0) {
        boot = known;
    } else if ((boot = bootTime(root))) {
        liveBoot.store(*boot, std::memory_order_relaxed);
    }
    const long perSecond = ::sysconf(_SC_CLK_TCK);
    if (!ticks || !boot || perSecond <= 0) return std::nullopt;
    return *boot + static_cast<std::int64_t>(*ticks / static_cast<std::uint64_t>(perSecond));
}

}  // namespace pellory::platform
