#include "PlatformKitLinux/gnome/GnomePermissions.h"

#include "PlatformKitLinux/gnome/ShellExtension.h"

namespace pellory::platform::gnome {

GnomePermissions::GnomePermissions(std::shared_ptr<Permissions> base, std::shared_ptr<ShellExtension> extension)
    : base_(std::move(base)), extension_(std::move(extension)) {}

bool GnomePermissions::isAccessibilityTrusted() { return extension_->isReady(); }

ListenEventAccess GnomePermissions::checkListenEventAccess() {
    return extension_->isReady() ? ListenEventAccess::granted : ListenEventAccess::denied;
}

bool GnomePermissions::requestListenEventAccess() { return extension_->isReady(); }

std::string GnomePermissions::helpText(PermissionKind kind) {
    if (const auto why = extension_->whyNotReady()) return *why;
    return kind == PermissionKind::accessibility
               ? "Pellory reads and moves other programs' windows through its GNOME Shell extension, and its "
                 "shortcuts and keystrokes go through it too, so the shell reads and types on the keyboard and nothing "
                 "needs granting."
               : "Shortcuts and keystrokes go through Pellory's GNOME Shell extension and need no access to the "
                 "input devices, so this is granted while the extension answers. Mouse gestures, trackpad gestures "
                 "and the selection bar's automatic mode still read the input devices in /dev/input, which an "
                 "account in the group that owns them (usually input) can read.";
}

}  // namespace pellory::platform::gnome
