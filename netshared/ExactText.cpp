#include "netshared/ExactText.h"

#include "CoreKit/selection/Trimming.h"

namespace pellory::net {

std::string readableText(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() + 8);
    for (std::size_t offset = 0; offset < bytes.size();) {
        const auto scalar = text::scalarAt(bytes, offset);
        if (scalar.value == 0xFFFD && scalar.length == 1 && static_cast<unsigned char>(bytes[offset]) >= 0x80) {
            const auto byte = static_cast<unsigned char>(bytes[offset]);
            out += "\\x";
            out += digits[byte >> 4];
            out += digits[byte & 0xF];
        } else {
            out.append(bytes.substr(offset, scalar.length));
        }
        offset += scalar.length;
    }
    return out;
}

std::string hexOf(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        out += digits[byte >> 4];
        out += digits[byte & 0xF];
    }
    return out;
}

std::optional<std::string> bytesOfHex(std::string_view hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    const auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = nibble(hex[i]), low = nibble(hex[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>((high << 4) | low);
    }
    return out;
}

}  // namespace pellory::net
