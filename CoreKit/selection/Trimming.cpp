#include "CoreKit/selection/Trimming.h"

namespace pellory::text {

namespace {

constexpr char32_t invalidScalar = 0xFFFD;

template <class Predicate>
std::string_view trimming(std::string_view text, Predicate drop) {
    std::size_t start = 0;
    std::size_t end = 0;  // one past the last kept scalar
    bool keptAny = false;
    for (std::size_t offset = 0; offset < text.size();) {
        const auto scalar = scalarAt(text, offset);
        if (!drop(scalar.value)) {
            if (!keptAny) start = offset;
            keptAny = true;
            end = offset + scalar.length;
        }
        offset += scalar.length;
    }
    return keptAny ? text.substr(start, end - start) : std::string_view{};
}

}  // namespace

bool isWhitespace(char32_t c) {
    return c == 0x09 || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

bool isNewline(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

std::string_view trimmingWhitespaceAndNewlines(std::string_view text) {
    return trimming(text, [](char32_t c) { return isWhitespace(c) || isNewline(c); });
}

std::string_view trimmingWhitespace(std::string_view text) { return trimming(text, isWhitespace); }

bool containsNewline(std::string_view text) {
    for (std::size_t offset = 0; offset < text.size();) {
        const auto scalar = scalarAt(text, offset);
        if (isNewline(scalar.value)) return true;
        offset += scalar.length;
    }
    return false;
}

bool isValidUTF8(std::string_view text) {
    for (std::size_t offset = 0; offset < text.size();) {
        const auto scalar = scalarAt(text, offset);
        if (scalar.value == invalidScalar && scalar.length == 1) return false;
        offset += scalar.length;
    }
    return true;
}

Scalar scalarAt(std::string_view text, std::size_t offset) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[offset + i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return {lead, 1};
    std::size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        return {invalidScalar, 1};
    }
    if (offset + length > text.size()) return {invalidScalar, 1};
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return {invalidScalar, 1};
        value = (value << 6) | (byte(i) & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return {invalidScalar, 1};
    return {value, length};
}

}  // namespace pellory::text
