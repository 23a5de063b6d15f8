#include "PlatformKit/bundle/Bundle.h"

#include <mutex>
#include <system_error>

#include "PlatformKit/BackendSlot.h"

#include "PlatformKit/defaults/Defaults.h"
#include "PlatformKit/files/Files.h"

namespace pellory::platform {
namespace {

PropertyDictionary readInfo(const std::filesystem::path& folder) {
    auto contents = files::readFile(folder / "Info.plist");
    if (!contents) return {};
    auto info = decodePropertyList(Bytes(contents->begin(), contents->end()));
    return info ? std::move(*info) : PropertyDictionary{};
}

std::optional<PropertyValue> lookUp(const PropertyDictionary& info, std::string_view key) {
    auto found = info.find(key);
    if (found == info.end()) return std::nullopt;
    return found->second;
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

BackendSlot<Bundle>& installedMainBundle() {
    static auto& slot = leakedSlot<Bundle>("Bundle");
    return slot;
}

}  // namespace

ExecutableBundle::ExecutableBundle(std::filesystem::path folder) : folder_(std::move(folder)), info_(readInfo(folder_)) {}

std::filesystem::path executableFolder() { return ExecutableBundle::executableFolder(); }

std::filesystem::path ExecutableBundle::executableFolder() {
    std::error_code error;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    return executable.parent_path();
}

std::optional<std::string> ExecutableBundle::identifier() const {
    auto value = lookUp(info_, "CFBundleIdentifier");
    if (!value || !value->is<std::string>()) return std::nullopt;
    return *value->as<std::string>();
}

std::optional<PropertyValue> ExecutableBundle::infoValue(std::string_view key) const { return lookUp(info_, key); }

std::optional<std::filesystem::path> ExecutableBundle::resource(std::string_view name, std::string_view extension) const {
    return resourceIn(folder_, name, extension);
}

std::optional<PropertyValue> SimBundle::infoValue(std::string_view key) const { return lookUp(info, key); }

std::optional<std::filesystem::path> SimBundle::resource(std::string_view name, std::string_view extension) const {
    return resourceIn(resourceFolder, name, extension);
}

std::shared_ptr<Bundle> mainBundle() { return installedMainBundle().get(); }

void installMainBundle(std::shared_ptr<Bundle> bundle) { installedMainBundle().install(std::move(bundle)); }

}  // namespace pellory::platform
