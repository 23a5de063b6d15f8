#pragma once
// Unicode white space over UTF-8 text, as the selection rules need it. "Whitespace" is the tab
// and the space separators (Zs); "newlines" are U+000A-U+000D, U+0085, U+2028 and U+2029.
// Bytes that are not valid UTF-8 count as neither.
#include <cstddef>
#include <string_view>

namespace pellory::text {

bool isWhitespace(char32_t scalar);
bool isNewline(char32_t scalar);

std::string_view trimmingWhitespaceAndNewlines(std::string_view text);
std::string_view trimmingWhitespace(std::string_view text);
bool containsNewline(std::string_view text);
bool isValidUTF8(std::string_view text);

// Decodes the scalar at `offset`; an invalid sequence gives U+FFFD with a length of 1.
struct Scalar {
    char32_t value;
    std::size_t length;
};
Scalar scalarAt(std::string_view text, std::size_t offset);

}  // namespace pellory::text
