#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "PlatformKit/loginitem/LoginItemService.h"

namespace pellory::platform {

// An XDG autostart entry, "com.veskor.pellory.desktop" in $XDG_CONFIG_HOME/autostart, whose Exec
// names this program. Enabled when the entry exists, names this program and is neither hidden
// nor switched off; not registered otherwise; not found when the program's own path cannot be
// determined. Nothing ever waits for approval here.
class LinuxLoginItemService final : public LoginItemService {
public:
    // This program, with its entry in defaultAutostartFolder().
    LinuxLoginItemService();
    // `program`: the executable the entry starts; nothing when it is not known.
    LinuxLoginItemService(std::optional<std::filesystem::path> program, std::filesystem::path autostartFolder);

    // The target of <root>/proc/self/exe; nothing when it cannot be read or the file was
    // replaced or removed since the program started.
    static std::optional<std::filesystem::path> currentExecutable(const std::filesystem::path& root = "/");
    // $XDG_CONFIG_HOME/autostart (default ~/.config/autostart).
    static std::filesystem::path defaultAutostartFolder();
    // The Exec value that starts `program` with no arguments, quoted and escaped for the entry.
    static std::string execValue(const std::filesystem::path& program);

    // The entry's file, for the settings to show where the item lives.
    std::filesystem::path entryPath() const;

    LoginItemStatus status() override;
    std::expected<void, LoginItemError> registerItem() override;
    // A missing entry counts as unregistered.
    std::expected<void, LoginItemError> unregisterItem() override;
    // There is no settings page for autostart entries: returns false, and the settings show
    // entryPath() instead.
    bool openSystemSettingsLoginItems() override;

private:
    std::optional<std::filesystem::path> program_;
    std::filesystem::path folder_;
};

}  // namespace pellory::platform
