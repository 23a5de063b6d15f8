#include "PlatformKit/bundle/InstallLayout.h"

#include "PlatformKit/bundle/Bundle.h"

namespace pellory::platform {

namespace fs = std::filesystem;

namespace {

// "/usr/bin/" and "/usr/./bin" are "/usr/bin".
fs::path normalFolder(const fs::path& folder) {
    auto normal = folder.lexically_normal();
    if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
    return normal;
}

}  // namespace

InstallLayout InstallLayout::ofProgramIn(const fs::path& folder) {
    return InstallLayout(normalFolder(folder).parent_path());
}

InstallLayout InstallLayout::ofSystemProgramIn(const fs::path& folder) {
    return InstallLayout(normalFolder(folder).parent_path().parent_path());
}

InstallLayout InstallLayout::current() {
    const auto folder = normalFolder(executableFolder());
    if (folder.filename() == fs::path(systemProgramFolder).filename() &&
        folder.parent_path().filename() == fs::path(systemProgramFolder).parent_path())
        return ofSystemProgramIn(folder);
    return ofProgramIn(folder);
}

bool InstallLayout::isAdministratorsFolder(const fs::path& folder) {
    const auto normal = folder.lexically_normal();
    if (!normal.is_absolute()) return false;
    for (const fs::path prefix : {"/usr", "/opt"}) {
        const auto relative = normal.lexically_relative(prefix);
        if (!relative.empty() && relative != "." && *relative.begin() != "..") return true;
    }
    return false;
}

std::string InstallLayout::administratorsFolderRefusal(std::string_view systemProgram) {
    return "Pellory installs its " + std::string(systemProgram) +
           " only from a copy in /usr or /opt, where only an administrator can change it. Move Pellory there and try "
           "again.";
}

fs::path InstallLayout::program() const { return prefix_ / programFolder / programName; }

fs::path InstallLayout::systemProgram(std::string_view name) const { return prefix_ / systemProgramFolder / name; }

fs::path InstallLayout::dataFolder() const { return prefix_ / dataFolderName; }

fs::path InstallLayout::unitFolder() const { return prefix_ / unitFolderName; }

}  // namespace pellory::platform
