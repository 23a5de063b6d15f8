#pragma once
// Digests of program files: what Linux can say about which code a file or process holds.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace pellory::platform {

// Which file a path holds now, and its size: a process running another file, or this one
// rewritten to another size, is told apart without reading it.
struct FilePlace {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    uid_t owner = 0;

    friend bool operator==(const FilePlace&, const FilePlace&) = default;
};
// Nothing when `path` is not a regular file.
std::optional<FilePlace> placeOfFile(const std::filesystem::path& path);
// The same with the file's last change (nanoseconds since 1970) from the one look, so a file
// rewritten in place is told from what it was without a second.
std::optional<std::pair<FilePlace, std::int64_t>> placeAndChangeOfFile(const std::filesystem::path& path);

// Lower-case hexadecimal SHA-256 of a regular file; nothing when it cannot be opened and read or
// is not a regular file (devices and FIFOs are never read).
std::optional<std::string> sha256OfFile(const std::filesystem::path& path);
// The same, only for a regular file holding a 64-bit little-endian ELF executable (including a
// position-independent one); the check and the digest read the same open file.
std::optional<std::string> sha256OfExecutable(const std::filesystem::path& path);
// The digest of the file this process was started from, even when its path was replaced since.
std::optional<std::string> sha256OfOwnExecutable();
// Where this process's executable lies. After the file was deleted or replaced the kernel's
// answer ends in " (deleted)"; it then names no file with our code.
std::optional<std::filesystem::path> ownExecutablePath();

}  // namespace pellory::platform
