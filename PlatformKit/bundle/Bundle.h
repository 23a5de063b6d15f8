#pragma once
// The running program's bundle: its identifier, information property list and resources.
// On Linux the bundle is the program's data folder (<prefix>/share/pellory, see InstallLayout):
// "Info.plist" and the resources lie there.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "PlatformKit/defaults/PropertyValue.h"

namespace pellory::platform {

class Bundle {
public:
    virtual ~Bundle() = default;
    virtual std::optional<std::string> identifier() const = 0;
    virtual std::optional<PropertyValue> infoValue(std::string_view key) const = 0;
    // The resource "<name>.<extension>", when the bundle holds it.
    virtual std::optional<std::filesystem::path> resource(std::string_view name, std::string_view extension) const = 0;
};

// The folder this program's executable lies in.
std::filesystem::path executableFolder();

// The file "<name>.<extension>" (or "<name>" without one) in `folder`, when it is a regular file.
std::optional<std::filesystem::path> resourceIn(const std::filesystem::path& folder, std::string_view name,
                                                std::string_view extension);

// Scriptable from tests.
class SimBundle final : public Bundle {
public:
    std::optional<std::string> bundleIdentifier;
    PropertyDictionary info;
    std::filesystem::path resourceFolder;  // empty: no resources

    std::optional<std::string> identifier() const override { return bundleIdentifier; }
    std::optional<PropertyValue> infoValue(std::string_view key) const override;
    std::optional<std::filesystem::path> resource(std::string_view name, std::string_view extension) const override;
};

// The installed backend; an empty slot is an error (see Platform.h).
std::shared_ptr<Bundle> mainBundle();
void installMainBundle(std::shared_ptr<Bundle> bundle);

}  // namespace pellory::platform
