#include "PlatformKit/files/AppendFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "PlatformKit/dispatch/MainThreadGuard.h"

namespace pellory::platform {

std::expected<AppendFile, FileError> AppendFile::open(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(FileError::fromErrno(errno, path, FileError::Operation::write));
    return AppendFile(fd, path);
}

AppendFile::AppendFile(AppendFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

AppendFile::~AppendFile() { close(); }

std::expected<void, FileError> AppendFile::append(std::string_view bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(FileError::fromErrno(errno, path_, FileError::Operation::write));
        if (n == 0) return std::unexpected(FileError::fromErrno(EIO, path_, FileError::Operation::write));
        written += static_cast<std::size_t>(n);
    }
    return {};
}

std::optional<std::uintmax_t> AppendFile::position() const {
    const off_t position = ::lseek(fd_, 0, SEEK_CUR);
    if (position < 0) return std::nullopt;
    return static_cast<std::uintmax_t>(position);
}

std::expected<void, FileError> AppendFile::sync() {
    expectOffMainThread("fsync");
    if (::fsync(fd_) != 0) return std::unexpected(FileError::fromErrno(errno, path_, FileError::Operation::write));
    return {};
}

void AppendFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

}  // namespace pellory::platform
