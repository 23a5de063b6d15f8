#pragma once
// KDE's and Xfce's settings in memory: what each store holds, whether its tool is installed, and
// the writes and announcements in order, so a test sees exactly what reached the desktop.
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "PlatformKit/desktop/DesktopConfig.h"

namespace pellory::platform {

class SimDesktopConfig final : public DesktopConfig {
public:
    // What the store holds for the key, as another program would have written it.
    void hold(const DesktopConfigKey& key, std::string value);
    // The store's tool is not installed: every call on it fails so.
    void removeTool(DesktopConfigStore store);
    // The next write or removal of the key fails with `message`.
    void failNextWrite(const DesktopConfigKey& key, std::string message);
    // The store keeps the old value behind the next write's back (it reads back unchanged).
    void dropNextWrite(const DesktopConfigKey& key);
    // What the store holds now; nothing when the key is absent.
    std::optional<std::string> held(const DesktopConfigKey& key) const;
    // "name=value" for a write, "name removed" for a removal, in order.
    std::vector<std::string> writes() const;
    // Every key announced, in order.
    std::vector<DesktopConfigKey> announced() const;
    std::size_t reads() const;

    std::expected<std::optional<std::string>, DesktopConfigError> read(const DesktopConfigKey& key) override;
    std::expected<void, DesktopConfigError> write(const DesktopConfigKey& key, bool value) override;
    std::expected<void, DesktopConfigError> remove(const DesktopConfigKey& key) override;
    void announce(const std::vector<DesktopConfigKey>& changed) override;

private:
    std::expected<void, DesktopConfigError> change(const DesktopConfigKey& key, std::optional<std::string> value);

    mutable std::mutex mutex_;
    std::map<DesktopConfigKey, std::string> values_;
    std::set<DesktopConfigStore> missingTools_;
    std::map<DesktopConfigKey, std::string> failNext_;
    std::set<DesktopConfigKey> dropNext_;
    std::vector<std::string> writes_;
    std::vector<DesktopConfigKey> announced_;
    std::size_t reads_ = 0;
};

}  // namespace pellory::platform
