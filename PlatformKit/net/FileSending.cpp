#include "PlatformKit/net/FileSending.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <utility>

namespace pellory::platform {

ServedFile::ServedFile(ServedFile&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), size_(other.size_) {}

ServedFile& ServedFile::operator=(ServedFile&& other) noexcept {
    if (this != &other) {
        if (descriptor_ >= 0) ::close(descriptor_);
        descriptor_ = std::exchange(other.descriptor_, -1);
        size_ = other.size_;
    }
    return *this;
}

ServedFile::~ServedFile() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

std::string ServedFile::read(std::uint64_t offset, std::size_t count) const {
    std::string bytes(count, '\0');
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got = ::pread(descriptor_, bytes.data() + done, count - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return {};
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    bytes.resize(done);
    return bytes;
}

namespace {

std::expected<ServedFile, int> served(int descriptor) {
    if (descriptor < 0) return std::unexpected(errno);
    struct stat info {};
    if (::fstat(descriptor, &info) != 0) {
        const int error = errno;
        ::close(descriptor);
        return std::unexpected(error);
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(descriptor);
        return std::unexpected(S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
    }
    return ServedFile(descriptor, static_cast<std::uint64_t>(info.st_size));
}

}  // namespace

std::expected<ServedFile, int> openForServing(const std::filesystem::path& path) {
    return served(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
}

std::expected<ServedFile, int> openForServingWithoutLinks(const std::filesystem::path& path) {
    open_how how{};
    how.flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    return served(static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how)));
}

SendStep sendFileStep(int socket, const ServedFile& file, std::uint64_t& offset, std::size_t count) {
    for (;;) {
        off_t position = static_cast<off_t>(offset);
        const ssize_t sent = ::sendfile(socket, file.descriptor(), &position, count);
        if (sent >= 0) {
            offset = static_cast<std::uint64_t>(position);
            return {.sent = static_cast<std::size_t>(sent)};
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return {.wouldBlock = true};
        return {.error = errno};
    }
}

SendStep sendBytes(int socket, std::string_view first, std::string_view second, bool moreFollows) {
    iovec pieces[2]{{const_cast<char*>(first.data()), first.size()}, {const_cast<char*>(second.data()), second.size()}};
    msghdr message{};
    message.msg_iov = pieces;
    message.msg_iovlen = second.empty() ? 1 : 2;
    const int flags = MSG_NOSIGNAL | MSG_DONTWAIT | (moreFollows ? MSG_MORE : 0);
    for (;;) {
        const ssize_t sent = ::sendmsg(socket, &message, flags);
        if (sent >= 0) return {.sent = static_cast<std::size_t>(sent)};
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return {.wouldBlock = true};
        return {.error = errno};
    }
}

void blockBrokenPipeSignalOnThisThread() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}

}  // namespace pellory::platform
