#pragma once
// The program's own files: the support folder, atomic writes, and moving unreadable files
// aside so that nothing the user wrote is ever overwritten.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace pellory::platform {

struct FileError {
    // unsuitable: a pipe, a device or more bytes than allowed, which no later read changes.
    enum class Kind { notFound, permissionDenied, ioFailure, alreadyExists, invalidData, unsuitable };
    // What was being done, so the sentence can say it.
    enum class Operation { read, write, createFolder, moveAside };
    Kind kind = Kind::ioFailure;
    std::filesystem::path path;
    std::string detail;  // the system's reason, e.g. strerror
    Operation operation = Operation::read;
    int errorNumber = 0;  // errno when the system gave one
    // A complete English sentence naming the file and the reason.
    std::string description() const;
    // An error of `operation` on `path` from errno value `error`.
    static FileError fromErrno(int error, std::filesystem::path path, Operation operation);

    friend bool operator==(const FileError&, const FileError&) = default;
};

namespace files {

// $HOME, else the user's entry in the password database, else "/".
std::filesystem::path homeDirectory();
// $XDG_DATA_HOME/com.veskor.pellory (default ~/.local/share/com.veskor.pellory). Not created.
std::filesystem::path supportDirectory();
// $XDG_CONFIG_HOME/pellory (default ~/.config/pellory). Not created.
std::filesystem::path configDirectory();

// Creates the folder and missing parents; new folders get mode 0700.
std::expected<void, FileError> createDirectories(const std::filesystem::path& folder);

// Writes a 0600 temporary file beside `path`, syncs it, renames it over `path` and syncs the
// folder. Creates the folder (0700) when missing. On failure `path` is untouched.
std::expected<void, FileError> writeAtomically(const std::filesystem::path& path, std::string_view bytes);

// Removes what writeAtomically left beside its files when a save was cut short (a regular file
// ".<name>.XXXXXX"), in `folder` and the folders under it, links never followed, at most
// `limit` entries looked at. One changed within `keptYoungerThan` may be a save in progress
// and stays. Answers how many went. Off the main thread; only the copy of the program that
// holds the claim calls it.
std::size_t removeStaleTemporaries(const std::filesystem::path& folder, std::chrono::seconds keptYoungerThan,
                                   std::size_t limit = 10000);

// The most a settings or bindings file may hold; anything larger was not written by the program.
inline constexpr std::uint64_t largestOwnFile = 16ull * 1024 * 1024;
// The most a small settings file of the system or another program may hold (a desktop entry, a
// property list, a git or resolver configuration); anything larger is not one.
inline constexpr std::uint64_t largestSettingsFile = 1024ull * 1024;

// Only a regular file (a pipe or a device is refused as unsuitable without waiting on it), and
// none larger than `limit` bytes: every reader names the most its file may hold, so no file
// grown by accident or on purpose is ever read whole. A save of `path` still with the file
// writer lands first.
std::expected<std::string, FileError> readFile(const std::filesystem::path& path, std::uint64_t limit);
// The same for a file the user chose, which the file writer never holds.
std::expected<std::string, FileError> readChosenFile(const std::filesystem::path& path, std::uint64_t limit);

// Moves `path` to "<name>.<tag><suffix>" in the same folder, where suffix is empty or
// "-2", "-3" ... so that the move never replaces an existing file. Returns the new path.
std::expected<std::filesystem::path, FileError> moveAside(const std::filesystem::path& path, std::string_view tag);

// An own file that could not be read, moved out of the way as moveAside does, and the one
// sentence that says so: `why` (a complete sentence), then where the file went, or why it is
// still in place.
struct SetAside {
    bool stillInPlace = false;  // the move failed: nothing may replace the file yet
    std::optional<std::filesystem::path> movedTo;
    std::string sentence;
};
SetAside setAsideUnreadable(const std::filesystem::path& path, std::string_view tag, std::string_view why);

namespace testing {
// Makes every later writeAtomically fail after `bytes` bytes were written (a full disk);
// reset with clearWriteFault().
void failWritesAfter(std::size_t bytes);
void clearWriteFault();
// A full disk for one scope.
struct ScopedWriteFault {
    explicit ScopedWriteFault(std::size_t bytes) { failWritesAfter(bytes); }
    ~ScopedWriteFault() { clearWriteFault(); }
    ScopedWriteFault(const ScopedWriteFault&) = delete;
    ScopedWriteFault& operator=(const ScopedWriteFault&) = delete;
};
// Where writeAtomically stands, for tests that end a writer part-way (kill -9) and check what is
// left: the 0600 temporary just made, half its bytes in it, all of them synced and it closed.
enum class WriteStage { created, halfWritten, synced };
using WriteStageHook = void (*)(WriteStage stage, const std::filesystem::path& temporary);
// Calls `hook` at each stage of every later writeAtomically; nullptr removes it.
void setWriteStageHook(WriteStageHook hook);
}  // namespace testing

}  // namespace files
}  // namespace pellory::platform
