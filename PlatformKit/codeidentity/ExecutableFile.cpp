#include "PlatformKit/codeidentity/ExecutableFile.h"

#include <sys/stat.h>

#include <system_error>

#include "PlatformKit/codeidentity/ElfImage.h"

namespace pellory::platform {

std::optional<FilePlace> placeOfFile(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return FilePlace{info.st_dev, info.st_ino, info.st_size, info.st_uid};
}

std::optional<std::pair<FilePlace, std::int64_t>> placeAndChangeOfFile(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    const std::int64_t changed = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
    return std::pair{FilePlace{info.st_dev, info.st_ino, info.st_size, info.st_uid}, changed};
}

std::optional<std::string> sha256OfFile(const std::filesystem::path& path) {
    const auto file = elf::FileSource::open(path);
    if (!file) return std::nullopt;
    return file->sha256();
}

std::optional<std::string> sha256OfExecutable(const std::filesystem::path& path) {
    const auto file = elf::FileSource::open(path);
    if (!file || !elf::readHeader(*file)) return std::nullopt;
    return file->sha256();
}

std::optional<std::string> sha256OfOwnExecutable() { return sha256OfFile("/proc/self/exe"); }

std::optional<std::filesystem::path> ownExecutablePath() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || path.empty()) return std::nullopt;
    return path;
}

}  // namespace pellory::platform
