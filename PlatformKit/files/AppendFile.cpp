#include "PlatformKit/files/AppendFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "PlatformKit/dispatch/MainThreadGuard.h"

namespace pellory::platform {

std::expected<AppendFile, FileError> AppendFile::open(const std::filesystem::path& path) {
    const auto notAFile = [&] {
        FileError error;
        error.kind = FileError::Kind::unsuitable;
        error.path = path;
        error.detail = "it is not a regular file";
        error.operation = FileError::Operation::write;
        return std::unexpected(error);
    };
    // Never follows a link, and never waits for a FIFO's reader, which would hold the writer's
    // thread for good.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) {
        if (errno == ELOOP || errno == ENXIO || errno == EISDIR) return notAFile();
        return std::unexpected(FileError::fromErrno(errno, path, FileError::Operation::write));
    }
    struct stat facts {};
    if (::fstat(fd, &facts) != 0 || !S_ISREG(facts.st_mode)) {
        ::close(fd);
        return notAFile();
    }
    (void)::fcntl(fd, F_SETFL, O_APPEND);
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
