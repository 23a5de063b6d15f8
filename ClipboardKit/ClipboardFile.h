#pragma once
// The history's file "clipboard.json": one compact JSON array of items, pinned first, then
// newest first. Ids are upper-case UUIDs, "copiedAt" seconds since 2001-01-01 UTC; unknown keys
// are ignored on reading.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "ClipboardKit/ClipboardItem.h"

namespace pellory::ClipboardFile {

inline constexpr std::string_view fileName = "clipboard.json";
// The most the history's file may hold when read: 500 items (the settings' most) of 128,000
// characters, each at most 6 bytes as escaped JSON, fit under it.
inline constexpr std::uint64_t largestFile = 512ull * 1024 * 1024;

struct Decoded {
    std::vector<ClipboardItem> items;  // in file order
    // Elements that did not decode (a required key missing, a wrong type); the others still do.
    std::size_t rejected = 0;
};

std::string encode(const std::vector<ClipboardItem>& items);
// Fails, with a sentence, only when the bytes are not a JSON array.
std::expected<Decoded, std::string> decode(std::string_view bytes);

}  // namespace pellory::ClipboardFile
