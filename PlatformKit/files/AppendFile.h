#pragma once
// A file kept open for appending (logs): created 0600, close-on-exec so launched programs never
// inherit it. Move-only; closes when destroyed. Only a regular file opens: a link, a FIFO or a
// folder in its place fails as unsuitable, at once.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "PlatformKit/files/Files.h"

namespace pellory::platform {

class AppendFile {
public:
    AppendFile() = default;
    static std::expected<AppendFile, FileError> open(const std::filesystem::path& path);
    AppendFile(AppendFile&& other) noexcept;
    AppendFile& operator=(AppendFile&& other) noexcept;
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;
    ~AppendFile();

    bool isOpen() const { return fd_ >= 0; }
    // Writes every byte at the end of the file.
    std::expected<void, FileError> append(std::string_view bytes);
    // The file's size as seen through this handle; nothing when it cannot be read.
    std::optional<std::uintmax_t> position() const;
    std::expected<void, FileError> sync();
    void close();

private:
    explicit AppendFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    int fd_ = -1;
    std::filesystem::path path_;
};

}  // namespace pellory::platform
