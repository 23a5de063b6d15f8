#include "WebServerKit/HTTPRequestLine.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace pellory {

std::optional<HTTPRequestLine> HTTPRequestLine::parse(std::string_view request) {
    const auto end = request.find("\r\n");
    const std::string_view line = end == std::string_view::npos ? request : request.substr(0, end);

    std::array<std::string_view, 3> words;
    std::size_t count = 0;
    std::size_t at = 0;
    while (count < words.size() && at < line.size()) {
        if (line[at] == ' ') {
            ++at;
            continue;
        }
        const auto space = line.find(' ', at);
        const auto stop = space == std::string_view::npos ? line.size() : space;
        words[count++] = line.substr(at, stop - at);
        at = stop;
    }
    if (count < 3) return std::nullopt;
    if (!words[2].starts_with("HTTP/")) return std::nullopt;
    if (!words[1].starts_with('/')) return std::nullopt;
    const bool upper = std::ranges::none_of(words[0], [](char c) { return c >= 'a' && c <= 'z'; });
    if (!upper) return std::nullopt;
    return HTTPRequestLine{std::string(words[0]), std::string(words[1])};
}

namespace HTTPHead {

namespace {

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::ranges::equal(a, b, [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

}  // namespace

std::optional<std::string_view> header(std::string_view request, std::string_view name) {
    auto next = request.find('\n');
    while (next != std::string_view::npos) {
        const auto start = next + 1;
        next = request.find('\n', start);
        std::string_view line = request.substr(start, next == std::string_view::npos ? request.npos : next - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) return std::nullopt;  // the end of the head
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        if (equalIgnoringCase(line.substr(0, colon), name)) return trimmed(line.substr(colon + 1));
    }
    return std::nullopt;
}

bool isComplete(std::string_view request) {
    return request.find("\r\n\r\n") != std::string_view::npos || request.find("\n\n") != std::string_view::npos;
}

}  // namespace HTTPHead

}  // namespace pellory
