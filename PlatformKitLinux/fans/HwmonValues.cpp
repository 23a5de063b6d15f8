#include "PlatformKitLinux/fans/HwmonValues.h"

#include <charconv>
#include <system_error>

namespace pellory::platform {

std::string hwmonLine(std::string_view text) {
    std::string_view line = text.substr(0, text.find('\n'));
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    return std::string(line);
}

std::optional<long long> hwmonInteger(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\n");
    if (first == std::string_view::npos) return std::nullopt;
    const auto last = text.find_last_not_of(" \t\n");
    const char* begin = text.data() + first;
    const char* end = text.data() + last + 1;
    long long value = 0;
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    if (ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

std::optional<int> hwmonInputNumber(std::string_view file, std::string_view kind) {
    constexpr std::string_view suffix = "_input";
    if (!file.starts_with(kind) || !file.ends_with(suffix) || file.size() <= kind.size() + suffix.size())
        return std::nullopt;
    const std::string_view digits = file.substr(kind.size(), file.size() - kind.size() - suffix.size());
    // from_chars takes a minus sign; a channel has none.
    if (digits.front() < '0' || digits.front() > '9') return std::nullopt;
    int number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return number;
}

std::optional<double> celsiusFromMillidegrees(std::string_view line) {
    long long millidegrees = 0;
    const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), millidegrees);
    if (error != std::errc() || end != line.data() + line.size()) return std::nullopt;
    constexpr long long absoluteZero = -273150;
    if (millidegrees < absoluteZero) return std::nullopt;
    return static_cast<double>(millidegrees) / 1000.0;
}

}  // namespace pellory::platform
