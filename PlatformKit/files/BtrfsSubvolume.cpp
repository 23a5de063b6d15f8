#include "PlatformKit/files/BtrfsSubvolume.h"

#include <fcntl.h>
#include <linux/btrfs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <charconv>
#include <cstring>

#include <fmt/format.h>

#include "PlatformKit/files/Files.h"

namespace pellory::platform::files {

namespace {

// The inode of every subvolume's top folder.
constexpr ino_t subvolumeTopInode = 256;

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// As sysfs names the file system: the UUID in its usual hyphenated form.
std::string fsidText(const unsigned char (&fsid)[BTRFS_FSID_SIZE]) {
    std::string text;
    for (std::size_t i = 0; i < BTRFS_FSID_SIZE; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += fmt::format("{:02x}", fsid[i]);
    }
    return text;
}

}  // namespace

std::optional<std::uint64_t> qgroupExclusiveSize(const std::filesystem::path& sysfs, const std::string& fsid,
                                                 std::uint64_t subvolume) {
    const auto file = sysfs / "fs" / "btrfs" / fsid / "qgroups" / fmt::format("0_{}", subvolume) / "exclusive";
    // A sysfs attribute reads as one short line.
    auto text = readFile(file, 64);
    if (!text) return std::nullopt;
    auto digits = std::string_view(*text);
    while (!digits.empty() && (digits.back() == '\n' || digits.back() == ' ')) digits.remove_suffix(1);
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
    return value;
}

std::optional<std::uint64_t> subvolumeExclusiveSize(const std::filesystem::path& path,
                                                    const std::filesystem::path& sysfs) {
    const Descriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (folder.get() < 0) return std::nullopt;
    struct statfs volume {};
    struct stat facts {};
    if (::fstatfs(folder.get(), &volume) != 0 || static_cast<unsigned long>(volume.f_type) != BTRFS_SUPER_MAGIC ||
        ::fstat(folder.get(), &facts) != 0 || facts.st_ino != subvolumeTopInode)
        return std::nullopt;
    // Asking for the top folder's own tree is the one lookup btrfs answers without privilege.
    btrfs_ioctl_ino_lookup_args lookup{};
    lookup.objectid = subvolumeTopInode;
    if (::ioctl(folder.get(), BTRFS_IOC_INO_LOOKUP, &lookup) != 0) return std::nullopt;
    btrfs_ioctl_fs_info_args info{};
    if (::ioctl(folder.get(), BTRFS_IOC_FS_INFO, &info) != 0) return std::nullopt;
    return qgroupExclusiveSize(sysfs, fsidText(info.fsid), lookup.treeid);
}

}  // namespace pellory::platform::files
