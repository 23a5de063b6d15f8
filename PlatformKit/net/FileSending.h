#pragma once
// Sending a file's bytes on a socket without copying them through the program: a regular file
// opened for serving, and one sendfile(2) step on a non-blocking socket.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace pellory::platform {

// An open regular file; closes on destruction.
class ServedFile {
public:
    ServedFile() = default;
    ServedFile(int descriptor, std::uint64_t size) : descriptor_(descriptor), size_(size) {}
    ServedFile(ServedFile&& other) noexcept;
    ServedFile& operator=(ServedFile&& other) noexcept;
    ServedFile(const ServedFile&) = delete;
    ServedFile& operator=(const ServedFile&) = delete;
    ~ServedFile();

    int descriptor() const { return descriptor_; }
    std::uint64_t size() const { return size_; }
    // Reads up to `count` bytes at `offset`; fewer at the end of the file, none on a failure.
    std::string read(std::uint64_t offset, std::size_t count) const;

private:
    int descriptor_ = -1;
    std::uint64_t size_ = 0;
};

// Opens `path` for reading without reading from it: never blocks on a FIFO and refuses
// anything but a regular file. The error is errno (EISDIR, ENOENT, EACCES, ...).
std::expected<ServedFile, int> openForServing(const std::filesystem::path& path);

// The same for a path that must hold no symbolic link anywhere (ELOOP when one is on the way,
// ENOSYS on a kernel without openat2): one call both confines and opens a path whose folder is
// already resolved.
std::expected<ServedFile, int> openForServingWithoutLinks(const std::filesystem::path& path);

struct SendStep {
    std::size_t sent = 0;
    bool wouldBlock = false;  // the socket's buffer is full: wait until it is writable
    int error = 0;            // errno of a failure, 0 otherwise
};

// Sends up to `count` bytes of `file` from `offset` on the non-blocking socket; advances `offset`.
SendStep sendFileStep(int socket, const ServedFile& file, std::uint64_t& offset, std::size_t count);

// Sends what it can of `first` then `second` on the non-blocking socket in one call. With
// `moreFollows` the kernel holds a short tail back for the bytes sent next (a file after its
// head), so they leave together rather than as a packet of their own.
SendStep sendBytes(int socket, std::string_view first, std::string_view second, bool moreFollows);

// sendfile(2) has no MSG_NOSIGNAL: a thread that sends files keeps SIGPIPE blocked, so a client
// that goes away mid-file is an EPIPE for that connection, not the end of the program.
void blockBrokenPipeSignalOnThisThread();

}  // namespace pellory::platform
