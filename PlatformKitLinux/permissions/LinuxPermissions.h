#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "PlatformKit/permissions/Permissions.h"

namespace pellory::platform {

// Input Monitoring is "the input devices are readable": granted when at least one
// /dev/input/event* can be read, denied when there are such devices but none can be, unknown
// when there are none. Accessibility is "uinput is writable and there is a display": /dev/uinput
// (or /dev/input/uinput) writable and DISPLAY or WAYLAND_DISPLAY set. Nothing here can grant
// either: there is no system prompt and no settings pane, so helpText names what to change.
class LinuxPermissions final : public Permissions {
public:
    using Environment = std::function<std::optional<std::string>(const std::string& name)>;
    // access(2) for R_OK / W_OK; injectable because root passes every check.
    using AccessCheck = std::function<bool(const std::filesystem::path& path, int mode)>;
    using GroupLookup = std::function<std::optional<std::string>(unsigned groupID)>;

    // `root` stands for "/" in every /dev read, so fixture trees can stand in for the machine.
    explicit LinuxPermissions(std::filesystem::path root = "/", Environment environment = processEnvironment,
                              AccessCheck canAccess = processCanAccess, GroupLookup groupName = systemGroupName);

    static std::optional<std::string> processEnvironment(const std::string& name);
    static bool processCanAccess(const std::filesystem::path& path, int mode);
    static std::optional<std::string> systemGroupName(unsigned groupID);

    bool isAccessibilityTrusted() override;
    // There is no system prompt; the settings show helpText instead.
    void promptForAccessibility() override;
    ListenEventAccess checkListenEventAccess() override;
    // Cannot grant anything: whether access is granted now.
    bool requestListenEventAccess() override;
    std::string helpText(PermissionKind kind) override;
    // Nothing to open: returns false, and the settings show helpText.
    bool openPrivacySettings(PermissionKind kind) override;

private:
    std::vector<std::filesystem::path> eventDevices() const;
    bool isUinputWritable() const;
    bool hasDisplay() const;
    std::string inputMonitoringHelp();
    std::string accessibilityHelp();

    std::filesystem::path root_;
    Environment environment_;
    AccessCheck canAccess_;
    GroupLookup groupName_;
};

}  // namespace pellory::platform
