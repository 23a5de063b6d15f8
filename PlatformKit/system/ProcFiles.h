#pragma once
// Small helpers for the text files of /proc and /sys: one read into a string, numbers parsed
// without locale or exceptions.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pellory::platform::system {

// The whole file (capped at `limit` bytes); absent when it cannot be opened or read.
std::optional<std::string> readTextFile(const std::filesystem::path& path, std::size_t limit = 1 << 20);
// The file's first line without its line break.
std::optional<std::string> readFirstLine(const std::filesystem::path& path);
// A decimal integer, optionally signed, with surrounding blanks; absent for anything else.
std::optional<std::int64_t> parseInteger(std::string_view text);
std::optional<std::uint64_t> parseUnsigned(std::string_view text);
std::string_view trimmed(std::string_view text);

}  // namespace pellory::platform::system
