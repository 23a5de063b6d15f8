#pragma once
// Desktop settings in memory: only the keys a test installs exist, each with its default, and
// writes are recorded in order so a test can see exactly what reached the store.
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "PlatformKit/desktop/DesktopSettings.h"

namespace pellory::platform {

class SimDesktopSettings final : public DesktopSettings {
public:
    // A key as a schema installs it; `defaultValue` in GVariant text form.
    void installKey(const std::string& schema, const std::string& key, const std::string& defaultValue);
    // A key an administrator has locked: writes to it fail.
    void lock(const std::string& schema, const std::string& key);
    // "schema key=value" for a write, "schema key reset" for a reset, in order.
    std::vector<std::string> writes() const;

    bool hasKey(const std::string& schema, const std::string& key) override;
    std::optional<std::string> value(const std::string& schema, const std::string& key) override;
    std::expected<void, DesktopSettingsError> set(const std::string& schema, const std::string& key,
                                                  const std::string& value) override;
    std::expected<void, DesktopSettingsError> reset(const std::string& schema, const std::string& key) override;

private:
    struct Key {
        std::string defaultValue;
        std::optional<std::string> value;
        bool locked = false;
    };
    std::expected<Key*, DesktopSettingsError> writable(const std::string& schema, const std::string& key);

    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, Key> keys_;
    std::vector<std::string> writes_;
};

}  // namespace pellory::platform
