#include "PlatformKit/process/ProcessFolder.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

namespace pellory::platform {

std::optional<ProcessFolder> ProcessFolder::open(pid_t pid, const std::filesystem::path& root) {
    if (pid <= 0) return std::nullopt;
    const auto folder = root / "proc" / std::to_string(pid);
    const int descriptor = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return std::nullopt;
    return ProcessFolder(descriptor);
}

ProcessFolder::~ProcessFolder() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

ProcessFolder::ProcessFolder(ProcessFolder&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}

ProcessFolder& ProcessFolder::operator=(ProcessFolder&& other) noexcept {
    if (this != &other) {
        if (descriptor_ >= 0) ::close(descriptor_);
        descriptor_ = std::exchange(other.descriptor_, -1);
    }
    return *this;
}

std::optional<std::string> ProcessFolder::link(const char* name) const {
    std::array<char, PATH_MAX> buffer;  // only what the link read is looked at
    const ssize_t length = ::readlinkat(descriptor_, name, buffer.data(), buffer.size());
    if (length < 0 || static_cast<std::size_t>(length) >= buffer.size()) return std::nullopt;
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

bool ProcessFolder::linkReads(const char* name, std::string_view target) const {
    std::array<char, PATH_MAX> buffer;  // only what the link read is looked at
    const ssize_t length = ::readlinkat(descriptor_, name, buffer.data(), buffer.size());
    if (length < 0 || static_cast<std::size_t>(length) >= buffer.size()) return false;
    return std::string_view(buffer.data(), static_cast<std::size_t>(length)) == target;
}

std::optional<std::string> ProcessFolder::read(const char* name, std::size_t limit, std::optional<char> end) const {
    const int file = ::openat(descriptor_, name, O_RDONLY | O_CLOEXEC);
    if (file < 0) return std::nullopt;
    std::string text;
    std::array<char, 4096> buffer{};
    bool failed = false;
    while (text.size() < limit) {
        const ssize_t got = ::read(file, buffer.data(), std::min(buffer.size(), limit - text.size()));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) failed = true;
        if (got <= 0) break;
        text.append(buffer.data(), static_cast<std::size_t>(got));
        if (end && std::memchr(buffer.data(), *end, static_cast<std::size_t>(got))) break;
    }
    ::close(file);
    if (failed) return std::nullopt;
    return text;
}

}  // namespace pellory::platform
