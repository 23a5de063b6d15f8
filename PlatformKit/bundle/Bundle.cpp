#include "PlatformKit/bundle/Bundle.h"

#include <system_error>
#include <utility>

#include "PlatformKit/BackendSlot.h"

namespace pellory::platform {
namespace {

BackendSlot<Bundle>& installedMainBundle() {
    static auto& slot = leakedSlot<Bundle>("Bundle");
    return slot;
}

}  // namespace

std::filesystem::path executableFolder() {
    std::error_code error;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    return executable.parent_path();
}

std::optional<std::filesystem::path> resourceIn(const std::filesystem::path& folder, std::string_view name,
                                                std::string_view extension) {
    if (folder.empty() || name.empty()) return std::nullopt;
    std::string file(name);
    if (!extension.empty()) file += "." + std::string(extension);
    std::filesystem::path path = folder / file;
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
    return path;
}

std::optional<PropertyValue> SimBundle::infoValue(std::string_view key) const {
    auto found = info.find(key);
    if (found == info.end()) return std::nullopt;
    return found->second;
}

std::optional<std::filesystem::path> SimBundle::resource(std::string_view name, std::string_view extension) const {
    return resourceIn(resourceFolder, name, extension);
}

std::shared_ptr<Bundle> mainBundle() { return installedMainBundle().get(); }

void installMainBundle(std::shared_ptr<Bundle> bundle) { installedMainBundle().install(std::move(bundle)); }

}  // namespace pellory::platform
