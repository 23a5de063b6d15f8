#pragma once
// Permissions on GNOME: windows and shortcuts go through Pellory's shell extension, so both are
// granted exactly while an extension of our version runs, and the help says how to switch it on
// (`gnome-extensions enable pellory@veskor.com`) or why it was refused. Nothing can be prompted
// for or opened: the settings show the help. Any thread (the permissions monitor reads it on a
// worker): the extension's readiness is read under the extension's own lock.
#include <memory>

#include "PlatformKit/permissions/Permissions.h"

namespace pellory::platform::gnome {

class ShellExtension;

class GnomePermissions final : public Permissions {
public:
    GnomePermissions(std::shared_ptr<Permissions> base, std::shared_ptr<ShellExtension> extension);

    bool isAccessibilityTrusted() override;
    void promptForAccessibility() override {}
    ListenEventAccess checkListenEventAccess() override;
    bool requestListenEventAccess() override;
    std::string helpText(PermissionKind kind) override;
    bool openPrivacySettings(PermissionKind) override { return false; }
    InputRoute inputRoute() override { return InputRoute::gnomeShell; }

private:
    std::shared_ptr<Permissions> base_;
    std::shared_ptr<ShellExtension> extension_;
};

}  // namespace pellory::platform::gnome
