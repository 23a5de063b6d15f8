#include "PlatformKit/files/FileFacts.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace pellory::platform::files {

std::optional<std::string> ownerNames(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    std::vector<char> buffer(16384);
    passwd user{};
    passwd* foundUser = nullptr;
    if (::getpwuid_r(info.st_uid, &user, buffer.data(), buffer.size(), &foundUser) != 0 || !foundUser || !user.pw_name)
        return std::nullopt;
    std::string names = user.pw_name;
    std::vector<char> groupBuffer(16384);
    group owningGroup{};
    group* foundGroup = nullptr;
    if (::getgrgid_r(info.st_gid, &owningGroup, groupBuffer.data(), groupBuffer.size(), &foundGroup) == 0 &&
        foundGroup && owningGroup.gr_name)
        names += std::string(":") + owningGroup.gr_name;
    return names;
}

bool isExecutableFile(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<WallTime> creationTime(const std::filesystem::path& path) {
    struct statx info {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &info) != 0) return std::nullopt;
    if ((info.stx_mask & STATX_BTIME) == 0) return std::nullopt;
    return WallTime{} + std::chrono::seconds(info.stx_btime.tv_sec) + std::chrono::nanoseconds(info.stx_btime.tv_nsec);
}

}  // namespace pellory::platform::files
