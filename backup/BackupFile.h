#pragma once
// Writes a backup file. The bytes go into a 0600 temporary beside the chosen name, which is
// synced and then renamed over it: the file is never readable by others, and a writer ended at
// any point leaves either the old file or the whole new one under the name, never part of one.
#include <expected>
#include <filesystem>

#include "PlatformKit/files/Files.h"
#include "backup/Archive.h"

namespace pellory::backup::BackupFile {

std::expected<void, platform::FileError> write(const Archive& archive, const std::filesystem::path& path);

}  // namespace pellory::backup::BackupFile
