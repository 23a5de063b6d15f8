#pragma once
// The HTML page that lists a served folder. Links are built from the folder's resolved place
// under the served root, never from the request's own text, and every name is escaped.
#include <filesystem>
#include <string>
#include <string_view>

namespace pellory::FolderListing {

// The page for `folder`, which lies inside `root` (both resolved). An unreadable folder gives a
// page with its title and heading and no entries.
std::string page(const std::filesystem::path& folder, const std::filesystem::path& root);

// Ampersand, angle brackets, double quote and apostrophe as character references.
std::string escaped(std::string_view text);
// Percent-encodes every byte outside the URL path character set (upper-case hex digits).
std::string pathEncoded(std::string_view name);

}  // namespace pellory::FolderListing
