#pragma once
// What the program counts and compares in user text: user-perceived characters (grapheme
// clusters), canonical equivalence and case- and diacritic-blind matching. White space and its
// trimming are in CoreKit/selection/Trimming.h. Texts are UTF-8; an ill-formed byte counts as one
// replacement character.
#include <cstddef>
#include <string>
#include <string_view>

namespace pellory::text {

// The number of user-perceived characters.
std::size_t characterCount(std::string_view text);
// The same, counting no further than `limit` + 1: a text longer than `limit` costs no more to
// judge than one of that length.
std::size_t characterCountUpTo(std::string_view text, std::size_t limit);
// The first `count` user-perceived characters (all of the text when it is shorter).
std::string_view characterPrefix(std::string_view text, std::size_t count);

// The number of maximal runs of characters that are neither white space nor line breaks
// (text::isWhitespace, text::isNewline).
std::size_t wordCount(std::string_view text);

// The canonical composition (NFC): two texts are canonically equivalent exactly when these are
// equal.
std::string canonicalForm(std::string_view text);
// A form in which case and diacritics no longer count, with no locale's rules: a text contains
// another, ignoring both, when its key contains the other's key.
std::string matchingKey(std::string_view text);
// The full Unicode lower-case mapping, with no locale's rules.
std::string lowercased(std::string_view text);

}  // namespace pellory::text
