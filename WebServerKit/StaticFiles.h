#pragma once
// Mapping a request path onto the served folder, strictly inside it, and the content type of a
// file by its extension.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace pellory {

namespace StaticFiles {

namespace Resolution {
struct File {
    std::filesystem::path url;  // fully resolved; for a folder with an index page, that page
    friend bool operator==(const File&, const File&) = default;
};
struct Directory {
    std::filesystem::path url;  // the resolved folder, to be listed
    friend bool operator==(const Directory&, const Directory&) = default;
};
struct NotFound {
    friend bool operator==(const NotFound&, const NotFound&) = default;
};
struct Forbidden {
    // The folder's index page ("index.html") when it is what leads outside; empty otherwise.
    std::string index;
    friend bool operator==(const Forbidden&, const Forbidden&) = default;
};
}  // namespace Resolution

using Resolved = std::variant<Resolution::File, Resolution::Directory, Resolution::NotFound, Resolution::Forbidden>;

// Drops the query, percent-decodes (a bad escape, invalid or overlong UTF-8 or a NUL is
// forbidden), appends the path to the folder, removes "." and "..", resolves symbolic links and
// refuses whatever lands outside the folder, itself resolved the same way.
Resolved resolve(std::string_view requestPath, const std::filesystem::path& folder);
// The same, with the folder already resolved by resolvedRoot (a server resolves it once).
Resolved resolve(std::string_view requestPath, const std::filesystem::path& folder,
                 const std::filesystem::path& resolvedRoot);

// The decoded request path, "." and ".." removed, relative to the folder, when it names an entry
// strictly below the folder without leaving it on the way; nothing otherwise (and for the folder
// itself). Joined to the resolved folder and opened with no symbolic link allowed, it is what
// resolve() would find there; anything else goes through resolve().
std::optional<std::filesystem::path> plainRelativePath(std::string_view requestPath);

// The Content-Type for a file, from its lower-cased extension.
std::string_view contentType(const std::filesystem::path& file);

// The folder with "." and ".." removed and symbolic links resolved: what confinement compares
// against. Empty when the folder cannot be resolved.
std::filesystem::path resolvedRoot(const std::filesystem::path& folder);

// Percent-decodes `text` into bytes (a Linux file name may be any); nothing when an escape is bad.
std::optional<std::string> percentDecoded(std::string_view text);

// True when `bytes` are well-formed UTF-8: no overlong forms, surrogates or values past U+10FFFF.
bool isValidUTF8(std::string_view bytes);

}  // namespace StaticFiles

}  // namespace pellory
