#pragma once
// An exclusive lock on a file, held while the object lives. The kernel drops it when the process
// ends however it ends, so a crashed holder never leaves it behind.
#include <expected>
#include <filesystem>
#include <optional>

#include "PlatformKit/files/Files.h"

namespace pellory::platform {

class FileLock {
public:
    // Creates the file (0600) when missing. Nothing when another holder has it; an error when the
    // file cannot be opened at all.
    static std::expected<std::optional<FileLock>, FileError> tryAcquire(const std::filesystem::path& path);

    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

    const std::filesystem::path& path() const { return path_; }

private:
    FileLock(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}

    std::filesystem::path path_;
    int fd_ = -1;
};

}  // namespace pellory::platform
