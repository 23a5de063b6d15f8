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
    // The store refuses the next write to the key: it reads as written until the store answers,
    // and as before once it has (`storedValue`).
    void refuseNextWrite(const std::string& schema, const std::string& key);
    // Every write reads as made, and nothing reaches a store (GLib's memory backend).
    void removeStore(std::string reason);
    // "schema key=value" for a write, "schema key reset" for a reset, in order.
    std::vector<std::string> writes() const;

    bool hasKey(const std::string& schema, const std::string& key) override;
    std::optional<std::string> value(const std::string& schema, const std::string& key) override;
    std::expected<void, DesktopSettingsError> set(const std::string& schema, const std::string& key,
                                                  const std::string& value) override;
    std::expected<void, DesktopSettingsError> reset(const std::string& schema, const std::string& key) override;
    std::optional<std::string> defaultValue(const std::string& schema, const std::string& key) override;
    bool isSet(const std::string& schema, const std::string& key) override;
    std::optional<std::string> storeUnavailableReason() override;
    std::optional<std::string> storedValue(const std::string& schema, const std::string& key) override;

private:
    struct Key {
        std::string defaultValue;
        std::optional<std::string> value;
        bool locked = false;
        bool refuseNext = false;
        // What the store holds while a refused write is still pending.
        std::optional<std::optional<std::string>> kept;
    };
    void record(Key& entry, std::optional<std::string> value);
    std::expected<Key*, DesktopSettingsError> writable(const std::string& schema, const std::string& key);

    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, Key> keys_;
    std::vector<std::string> writes_;
    std::optional<std::string> storeMissing_;
};

}  // namespace pellory::platform
