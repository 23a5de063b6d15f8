#include "PlatformKitLinux/bundle/ExecutableBundle.h"

#include "PlatformKit/defaults/Defaults.h"
#include "PlatformKit/files/Files.h"

namespace pellory::platform {

namespace {

PropertyDictionary readInfo(const std::filesystem::path& folder) {
    auto contents = files::readFile(folder / "Info.plist", files::largestSettingsFile);
    if (!contents) return {};
    auto info = decodePropertyList(Bytes(contents->begin(), contents->end()));
    return info ? std::move(*info) : PropertyDictionary{};
}

std::optional<PropertyValue> lookUp(const PropertyDictionary& info, std::string_view key) {
    auto found = info.find(key);
    if (found == info.end()) return std::nullopt;
    return found->second;
}

}  // namespace

ExecutableBundle::ExecutableBundle(std::filesystem::path folder)
    : folder_(std::move(folder)), info_(readInfo(folder_)) {}

std::optional<std::string> ExecutableBundle::identifier() const {
    auto value = lookUp(info_, "CFBundleIdentifier");
    if (!value || !value->is<std::string>()) return std::nullopt;
    return *value->as<std::string>();
}

std::optional<PropertyValue> ExecutableBundle::infoValue(std::string_view key) const { return lookUp(info_, key); }

std::optional<std::filesystem::path> ExecutableBundle::resource(std::string_view name,
                                                                std::string_view extension) const {
    return resourceIn(folder_, name, extension);
}

}  // namespace pellory::platform
