#include "devtools/PathModel.h"

#include "CoreKit/selection/Trimming.h"
#include "PlatformKit/files/FileFacts.h"
#include "PlatformKit/files/Files.h"
#include "devtools/ManagedPathBlock.h"
#include "devtools/PathAdvice.h"

#include <algorithm>
#include <filesystem>

namespace pellory {

std::vector<std::string> PathDeclaration::present() const {
    std::vector<std::string> result;
    for (const auto& folder : folders)
        if (folder.starts_with("/") && std::find(missing.begin(), missing.end(), folder) == missing.end())
            result.push_back(folder);
    return result;
}

std::vector<std::string> PathDeclaration::unchecked() const {
    std::vector<std::string> result;
    for (const auto& folder : folders)
        if (!folder.starts_with("/")) result.push_back(folder);
    return result;
}

bool PathEntry::isRelative() const { return !path.starts_with("/"); }

bool PathEntry::isProblem() const {
    if (isRelative()) return true;
    if (exists) return isDuplicate();
    return true;
}

std::string PathEntry::sourceLabel() const {
    if (sources.empty()) return "not declared in a startup file";
    std::string label;
    for (const auto& source : sources) label += (label.empty() ? "" : ", ") + source;
    return label;
}

PathAdvice PathEntry::advice() const { return PathAdvice::advise(*this); }

std::optional<PathFix> PathEntry::fix() const { return advice().fix; }

namespace PathDoctor {

const Disk& Disk::live() {
    static const Disk disk{
        .exists =
            [](const std::string& path) {
                std::error_code error;
                return std::filesystem::exists(path, error);
            },
        .read = [](const std::string& path) -> std::optional<std::string> {
            auto text = platform::files::readFile(path, ManagedPathBlock::largestFile);
            if (!text || !text::isValidUTF8(*text)) return std::nullopt;
            return std::move(*text);
        },
        .created = [](const std::string& path) { return platform::files::creationTime(path); },
        .modified = [](const std::string& path) -> std::optional<platform::WallTime> {
            std::error_code error;
            const auto resolved = std::filesystem::canonical(path, error);
            if (error) return std::nullopt;
            const auto time = std::filesystem::last_write_time(resolved, error);
            if (error) return std::nullopt;
            return std::chrono::time_point_cast<platform::WallTime::duration>(std::chrono::file_clock::to_sys(time));
        },
        .owner = [](const std::string& path) { return platform::files::ownerNames(path); },
        .linkDestination = [](const std::string& path) -> std::optional<std::string> {
            std::error_code error;
            if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, error))) return std::nullopt;
            const auto target = std::filesystem::read_symlink(path, error);
            if (error) return std::nullopt;
            return target.string();
        },
    };
    return disk;
}

}  // namespace PathDoctor
}  // namespace pellory
