#pragma once
// The fixed catalogue of developer caches that rebuild themselves, and the measuring and emptying
// of one of them. Only the catalogue's own folders can be emptied, and only their contents.
#include "devtools/Notes.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pellory {

struct Reclaimable {
    std::string id;
    std::string title;
    std::string displayPath;  // "~" stands for the home folder
    std::string regenerates;
    bool emptiesContentsOnly = true;

    // displayPath with "~" expanded to `home`.
    std::filesystem::path url(const std::filesystem::path& home) const;
    static const std::vector<Reclaimable>& all();

    friend bool operator==(const Reclaimable&, const Reclaimable&) = default;
};

// Expands a leading "~" to `home`.
std::filesystem::path expandTilde(const std::string& displayPath, const std::filesystem::path& home);

namespace DiskReclaim {

// Whether the folder, once its links are resolved, is a catalogue folder at least two levels
// below the home folder.
bool isDeletable(const std::filesystem::path& url, const std::filesystem::path& home);
// The bytes the regular files under `url` occupy on disk (a file measures itself); symbolic
// links are never followed. None when nothing is there.
std::optional<std::uint64_t> size(const std::filesystem::path& url);
// Removes everything inside the item's folder and returns the bytes freed; none when nothing was
// attempted. A folder reached through a symbolic link is refused.
std::optional<std::uint64_t> empty(const Reclaimable& item, const std::filesystem::path& home,
                                   const NoteSink& notes = {});

}  // namespace DiskReclaim
}  // namespace pellory
