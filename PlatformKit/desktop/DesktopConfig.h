#pragma once
// The settings KDE Plasma and Xfce keep outside GSettings: KDE's configuration files, written
// through kwriteconfig5 and read through kreadconfig5, and Xfce's xfconf channels, through
// xfconf-query. The keys a tweak writes are booleans. Every call runs the desktop's own tool, so
// every call blocks: never on the main thread.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pellory::platform {

enum class DesktopConfigStore { xfconf, kconfig };

struct DesktopConfigKey {
    DesktopConfigStore store = DesktopConfigStore::xfconf;
    // xfconf: the channel ("thunar"); KDE: the file in the configuration folder ("kdeglobals").
    std::string file;
    // KDE only: the group ("KFileDialog Settings").
    std::string group;
    // xfconf: the property ("/last-show-hidden"); KDE: the key ("Show hidden files").
    std::string key;

    // As a sentence names it: "thunar /last-show-hidden", "kdeglobals [KFileDialog Settings] Show hidden files".
    std::string name() const;
    friend auto operator<=>(const DesktopConfigKey&, const DesktopConfigKey&) = default;
};

struct DesktopConfigError {
    enum class Kind { toolMissing, failed };
    Kind kind = Kind::failed;
    // A complete sentence.
    std::string message;

    const std::string& description() const { return message; }
    friend bool operator==(const DesktopConfigError&, const DesktopConfigError&) = default;
};

class DesktopConfig {
public:
    virtual ~DesktopConfig() = default;

    // What the store holds for the key, as written there; nothing when it holds none.
    virtual std::expected<std::optional<std::string>, DesktopConfigError> read(const DesktopConfigKey& key) = 0;
    virtual std::expected<void, DesktopConfigError> write(const DesktopConfigKey& key, bool value) = 0;
    // The key leaves the store, so its program goes back to its own default.
    virtual std::expected<void, DesktopConfigError> remove(const DesktopConfigKey& key) = 0;
    // Tells the desktop's running programs that these keys changed, as the desktop's own settings
    // do. xfconf tells its programs itself.
    virtual void announce(const std::vector<DesktopConfigKey>& changed) = 0;
};

// How the desktop's tools read a boolean: "true", "on", "yes" and "1" in any case.
bool isTrueConfigValue(const std::string& value);

// The installed backend; raises when none is (the program installs the tools', tests a sim).
std::shared_ptr<DesktopConfig> desktopConfig();
void installDesktopConfig(std::shared_ptr<DesktopConfig> backend);
std::shared_ptr<DesktopConfig> installedDesktopConfig();

}  // namespace pellory::platform
