#pragma once
// What deleting a btrfs subvolume (a snapshot) would give back. Only the file system can tell:
// the bytes no other subvolume shares are counted by its quota group, which btrfs publishes in
// sysfs while quotas are on. Reading it needs no privilege. Blocks on the file system: never on
// the main thread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace pellory::platform::files {

// The quota group's exclusive bytes of the subvolume whose top folder is `path`; nothing where
// `path` is not the top of a btrfs subvolume, or quotas are off there.
std::optional<std::uint64_t> subvolumeExclusiveSize(const std::filesystem::path& path,
                                                    const std::filesystem::path& sysfs = "/sys");
// The sysfs half: <sysfs>/fs/btrfs/<fsid>/qgroups/0_<subvolume>/exclusive, a decimal number.
std::optional<std::uint64_t> qgroupExclusiveSize(const std::filesystem::path& sysfs, const std::string& fsid,
                                                 std::uint64_t subvolume);

}  // namespace pellory::platform::files
