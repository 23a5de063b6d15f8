#include "devtools/DiskReclaim.h"

#include "PlatformKit/files/FileFacts.h"

#include <fmt/format.h>

#include <system_error>

namespace pellory {
namespace fs = std::filesystem;
namespace {

// Dot and dot-dot removed, then links resolved as far as the path exists.
std::optional<fs::path> resolved(const fs::path& path) {
    std::error_code error;
    auto result = fs::weakly_canonical(path.lexically_normal(), error);
    if (error) return std::nullopt;
    return result;
}

}  // namespace

fs::path expandTilde(const std::string& displayPath, const fs::path& home) {
    if (displayPath == "~") return home;
    if (displayPath.starts_with("~/")) return home / displayPath.substr(2);
    return displayPath;
}

fs::path Reclaimable::url(const fs::path& home) const { return expandTilde(displayPath, home); }

const std::vector<Reclaimable>& Reclaimable::all() {
    // Where each tool keeps its cache on Linux (the XDG cache folder where the tool follows it).
    // Never destroyed: worker threads read it, and one may still run while the program exits.
    static const auto& catalogue = *new const std::vector<Reclaimable>{
        {"npm", "npm cache", "~/.npm/_cacache", "npm downloads packages again on the next install."},
        {"yarn", "Yarn cache", "~/.cache/yarn", "Yarn downloads packages again on the next install."},
        {"pnpm", "pnpm store", "~/.local/share/pnpm/store", "pnpm downloads packages again on the next install."},
        {"pip", "pip cache", "~/.cache/pip", "pip downloads wheels again on the next install."},
        {"homebrew", "Homebrew downloads", "~/.cache/Homebrew",
         "Homebrew re-downloads what it needs. Installed formulae are untouched."},
        {"swiftpm", "SwiftPM cache", "~/.cache/org.swift.swiftpm", "SwiftPM re-fetches package dependencies."},
        {"go-build", "Go build cache", "~/.cache/go-build",
         "Go rebuilds. The next build of each project is a slow one."},
        {"gradle", "Gradle caches", "~/.gradle/caches", "Gradle re-downloads dependencies and rebuilds."},
        {"uv", "uv cache", "~/.cache/uv", "uv downloads packages again on the next install."},
        {"cargo", "Cargo registry cache", "~/.cargo/registry/cache",
         "Cargo downloads crates again on the next build. Only the downloaded archives \u2014 the unpacked sources "
         "stay."},
        {"cocoapods", "CocoaPods cache", "~/.cache/CocoaPods", "CocoaPods downloads pods again on the next install."},
        {"playwright", "Playwright browsers", "~/.cache/ms-playwright",
         "Playwright downloads the browsers again on the next run. They are large, and a re-download is slow rather "
         "than lossy."},
        {"cypress", "Cypress binaries", "~/.cache/Cypress",
         "Cypress downloads the version it needs again on the next run."},
        {"bun", "Bun cache", "~/.bun/install/cache", "Bun downloads packages again on the next install."},
        {"deno", "Deno cache", "~/.cache/deno", "Deno fetches modules again on the next run."},
    };
    return catalogue;
}

namespace DiskReclaim {

bool isDeletable(const fs::path& url, const fs::path& home) {
    const auto candidate = resolved(url);
    const auto resolvedHome = resolved(home);
    if (!candidate || !resolvedHome) return false;
    const std::string text = candidate->string();
    const std::string homeText = resolvedHome->string();
    if (text == homeText || !text.starts_with(homeText + "/")) return false;
    int pieces = 0;
    for (const auto& piece : fs::path(text.substr(homeText.size() + 1)))
        if (!piece.empty()) ++pieces;
    if (pieces < 2) return false;
    for (const auto& row : Reclaimable::all())
        if (const auto rowPath = resolved(row.url(home)); rowPath && rowPath->string() == text) return true;
    return false;
}

std::optional<std::uint64_t> size(const fs::path& url) {
    std::error_code error;
    const auto status = fs::symlink_status(url, error);
    if (error || !fs::exists(status)) return std::nullopt;
    if (fs::is_regular_file(status)) return platform::files::allocatedSize(url).value_or(0);
    if (!fs::is_directory(status)) return 0;
    fs::recursive_directory_iterator walk(url, fs::directory_options::skip_permission_denied, error);
    if (error) return std::nullopt;
    std::uint64_t total = 0;
    for (const fs::recursive_directory_iterator end; walk != end;) {
        std::error_code entryError;
        if (walk->is_regular_file(entryError) && !walk->is_symlink(entryError))
            total += platform::files::allocatedSize(walk->path()).value_or(0);
        walk.increment(error);
        // An entry that cannot be read is passed over; the walk goes on from its neighbour.
        if (error) {
            error.clear();
            if (walk == end) break;
            walk.pop(error);
            if (error) break;
        }
    }
    return total;
}

std::optional<std::uint64_t> empty(const Reclaimable& item, const fs::path& home, const NoteSink& notes) {
    const fs::path literal = item.url(home);
    const auto checked = resolved(literal);
    // Through a link a catalogue name could lead anywhere in the home folder: only the folder that
    // the name itself spells (below the home folder's real path) is emptied.
    const auto realHome = resolved(home);
    const bool linked =
        !checked || !realHome ||
        *checked !=
            (*realHome / literal.lexically_normal().lexically_relative(home.lexically_normal())).lexically_normal();
    if (linked || !isDeletable(literal, home)) {
        note(notes, "reclaim", "refused to empty " + item.displayPath);
        return std::nullopt;
    }
    const auto before = size(*checked).value_or(0);
    std::error_code error;
    fs::directory_iterator listing(*checked, error);
    if (error) return std::nullopt;
    std::vector<fs::path> entries;
    for (const fs::directory_iterator end; listing != end; listing.increment(error)) {
        if (error) break;
        entries.push_back(listing->path());
    }
    if (error) return std::nullopt;
    for (const auto& entry : entries) {
        std::error_code removeError;
        fs::remove_all(entry, removeError);
        if (removeError)
            note(notes, "reclaim",
                 fmt::format("could not remove {}: {}", entry.filename().string(), removeError.message()));
    }
    const auto after = size(*checked).value_or(0);
    const std::uint64_t freed = before > after ? before - after : 0;
    note(notes, "reclaim", fmt::format("emptied {}, freed {} bytes", item.displayPath, freed));
    return freed;
}

}  // namespace DiskReclaim
}  // namespace pellory
