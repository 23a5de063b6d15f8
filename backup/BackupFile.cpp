#include "backup/BackupFile.h"

namespace pellory::backup::BackupFile {

std::expected<void, platform::FileError> write(const Archive& archive, const std::filesystem::path& path) {
    return platform::files::writeAtomically(path, ArchiveFile::encode(archive));
}

}  // namespace pellory::backup::BackupFile
