#include "PlatformKit/system/PackageOwnership.h"

#include <system_error>
#include <vector>

#include "PlatformKit/dispatch/MainThreadGuard.h"
#include "PlatformKit/system/ProcFiles.h"

namespace pellory::platform::system {

PackageOwnership::PackageOwnership(std::filesystem::path root) : root_(std::move(root)) {}

bool PackageOwnership::isPackaged(const std::string& path) { return owner(path).has_value(); }

std::optional<std::string> PackageOwnership::owner(const std::string& path) {
    if (path.empty() || !path.starts_with('/')) return std::nullopt;
    {
        std::lock_guard lock(mutex_);
        if (const auto it = answers_.find(path); it != answers_.end()) return it->second;
    }
    auto found = search(path);
    std::lock_guard lock(mutex_);
    answers_.emplace(path, found);
    return found;
}

std::optional<std::string> PackageOwnership::search(const std::string& path) const {
    // Every list is read: most of a second the first time.
    expectOffMainThread("Reading dpkg's file lists");
    std::vector<std::string> needles = {"\n" + path + "\n"};
    if (path.starts_with("/usr/")) needles.push_back("\n" + path.substr(4) + "\n");
    std::error_code error;
    for (std::filesystem::directory_iterator it(root_ / "var" / "lib" / "dpkg" / "info", error), end;
         !error && it != end; it.increment(error)) {
        if (it->path().extension() != ".list") continue;
        const auto text = readTextFile(it->path(), 64 << 20);
        if (!text) continue;
        const std::string lines = "\n" + *text + (text->ends_with('\n') ? "" : "\n");
        for (const auto& needle : needles) {
            if (lines.find(needle) == std::string::npos) continue;
            auto name = it->path().stem().string();
            return name.substr(0, name.find(':'));
        }
    }
    return std::nullopt;
}

}  // namespace pellory::platform::system
