#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "PlatformKit/bundle/Bundle.h"
#include "PlatformKit/defaults/PropertyValue.h"

namespace pellory::platform {

// The program's data folder (InstallLayout::dataFolder): reads "Info.plist" (CFBundleIdentifier
// and the rest) there, and finds the resources there.
class ExecutableBundle final : public Bundle {
public:
    explicit ExecutableBundle(std::filesystem::path folder);
    static std::filesystem::path executableFolder() { return platform::executableFolder(); }
    std::optional<std::string> identifier() const override;
    std::optional<PropertyValue> infoValue(std::string_view key) const override;
    std::optional<std::filesystem::path> resource(std::string_view name, std::string_view extension) const override;

private:
    std::filesystem::path folder_;
    PropertyDictionary info_;
};

}  // namespace pellory::platform
