#pragma once
// KDE Plasma's and Xfce's settings through the desktops' own tools: xfconf-query for xfconf (whose
// daemon tells Xfce's programs of a change), kreadconfig5 and kwriteconfig5 for KDE's
// configuration files (which write a file whole and atomically). Each tool runs as a child
// process with its arguments as they are, never through a shell, and is ended after a few
// seconds. A change to KDE's files is announced as KDE's own settings announce one: the
// configuration's change signal for the file's watchers (org.kde.kconfig.notify ConfigChanged),
// and for KWin's file KWin's reloadConfig. Blocks: never on the main thread.
#include <map>
#include <optional>
#include <string>

#include "PlatformKit/desktop/DesktopConfig.h"

namespace pellory::platform {

class ToolDesktopConfig final : public DesktopConfig {
public:
    struct Options {
        // The tools' whole environment instead of the program's (a test's private configuration
        // folder and bus).
        std::optional<std::map<std::string, std::string>> environment;
        // The bus the announcements go to instead of the session's.
        std::optional<std::string> busAddress;
    };

    ToolDesktopConfig() = default;
    explicit ToolDesktopConfig(Options options) : options_(std::move(options)) {}

    std::expected<std::optional<std::string>, DesktopConfigError> read(const DesktopConfigKey& key) override;
    std::expected<void, DesktopConfigError> write(const DesktopConfigKey& key, bool value) override;
    std::expected<void, DesktopConfigError> remove(const DesktopConfigKey& key) override;
    void announce(const std::vector<DesktopConfigKey>& changed) override;

private:
    Options options_;
};

}  // namespace pellory::platform
