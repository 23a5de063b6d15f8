#pragma once
// Where the memory has gone: the user's own processes with the largest footprint, named, and
// marked when they belong to the desktop session itself and so are never offered for quitting.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace pellory {

struct MemoryHog {
    std::int32_t pid = 0;
    std::string name;
    std::uint64_t footprint = 0;  // anonymous memory, resident or swapped out, in bytes
    bool isQuittable = true;

    std::int32_t id() const { return pid; }
    friend bool operator==(const MemoryHog&, const MemoryHog&) = default;
};

namespace MemoryHogs {

// The session's own programs, compared exactly (case and all).
const std::set<std::string>& systemOwned();

// Per row asked for, how many processes (the largest by their cheap resident figure) have their
// footprint read in full, so one call costs the same however many processes run.
inline constexpr std::size_t candidatesPerRow = 4;
inline constexpr std::size_t minimumCandidates = 16;

// At most `count` records, largest footprint first; equal footprints keep the process table's
// order. Only processes of `user` (the user running this program when not given) are read: the
// kernel shows other users' memory maps to no one but an administrator. A process that goes
// between the reading and the naming is left out, so the list may come out shorter.
std::vector<MemoryHog> top(std::size_t count, const std::filesystem::path& root = "/",
                           std::optional<std::uint32_t> user = std::nullopt);

}  // namespace MemoryHogs

namespace ProcessName {
// argumentZero, or when that is absent executableName.
std::optional<std::string> of(std::int32_t pid, const std::filesystem::path& root = "/");
// The last path component of the process's first argument.
std::optional<std::string> argumentZero(std::int32_t pid, const std::filesystem::path& root = "/");
// The kernel's short name of the process; absent when it is empty or gone.
std::optional<std::string> executableName(std::int32_t pid, const std::filesystem::path& root = "/");
// The last piece of a "/"-separated text, empty pieces dropped; the text itself when no piece is
// left and it is not empty; absent for an empty text.
std::optional<std::string> lastComponent(const std::string& text);
}  // namespace ProcessName

}  // namespace pellory
