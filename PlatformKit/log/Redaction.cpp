#include "PlatformKit/log/Redaction.h"

#include "PlatformKit/net/URL.h"

#include <fmt/format.h>

#include <cstddef>

namespace pellory::platform::redact {
namespace {

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Length of the well-formed UTF-8 sequence starting at `at`, or 0.
std::size_t sequenceLength(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead == 0xE0)
        length = 3, low = 0xA0;
    else if (lead == 0xED)
        length = 3, high = 0x9F;
    else if (lead >= 0xE1 && lead <= 0xEF)
        length = 3;
    else if (lead == 0xF0)
        length = 4, low = 0x90;
    else if (lead == 0xF4)
        length = 4, high = 0x8F;
    else if (lead >= 0xF1 && lead <= 0xF3)
        length = 4;
    else
        return 0;
    if (at + length > text.size()) return 0;
    const auto second = static_cast<unsigned char>(text[at + 1]);
    if (second < low || second > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (!isContinuation(static_cast<unsigned char>(text[at + i]))) return 0;
    return length;
}

}  // namespace

std::string url(std::string_view text) {
    const auto parsed = URL::parse(text);
    if (!parsed) return "<unparsable URL>";
    const std::string scheme = parsed->scheme();
    const std::string_view rest = std::string_view(parsed->absoluteString()).substr(scheme.size() + 1);
    if (!rest.starts_with("//")) return scheme + ":<redacted>";

    std::string out = scheme + "://" + parsed->host().value_or("");
    if (const auto port = parsed->port()) out += fmt::format(":{}", *port);
    out += parsed->path();
    return out;
}

std::string text(std::string_view text) {
    std::size_t scalars = 0;
    for (std::size_t at = 0; at < text.size(); ++scalars) {
        const std::size_t length = sequenceLength(text, at);
        at += length == 0 ? 1 : length;
    }
    return fmt::format("<private, {} {}>", scalars, scalars == 1 ? "character" : "characters");
}

}  // namespace pellory::platform::redact
