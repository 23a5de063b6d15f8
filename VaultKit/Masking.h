#pragma once
// How the vault shows a secret without revealing it, and how card numbers and expiries are
// typed and checked. Pure text functions over UTF-8; none fails. Letters and numbers are judged
// per user-perceived character, on its first scalar.
#include <optional>
#include <string>
#include <string_view>

namespace pellory::Masking {

enum class Style { grouped, tail };

inline constexpr int visibleTail = 4;
inline constexpr int maximumBullets = 16;
inline constexpr std::string_view bullet = "\u2022";
inline constexpr std::string_view ellipsis = "\u2026";

std::string mask(std::string_view text, Style style);
// Four bullets, a blank and the last four letters or numbers; empty with fewer than five.
std::string lastFour(std::string_view text);
// The first six and last four characters around an ellipsis; short texts come back trimmed.
std::string bothEnds(std::string_view text);
std::string formatCardNumber(std::string_view text);
std::string formatExpiry(std::string_view text);
std::optional<std::string> cardBrand(std::string_view text);
bool passesLuhn(std::string_view text);

}  // namespace pellory::Masking
