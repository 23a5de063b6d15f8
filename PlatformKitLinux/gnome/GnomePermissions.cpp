#include "PlatformKitLinux/gnome/GnomePermissions.h"

#include "PlatformKitLinux/gnome/ShellExtension.h"

namespace pellory::platform::gnome {

GnomePermissions::GnomePermissions(std::shared_ptr<Permissions> base, std::shared_ptr<ShellExtension> extension)
    : base_(std::move(base)), extension_(std::move(extension)) {}

bool GnomePermissions::isAccessibilityTrusted() { return extension_->isReady(); }

// The shortcuts need no device: what reads /dev/input here is the gestures and the selection bar's
// automatic mode, so the row is granted only where a device can be read.
ListenEventAccess GnomePermissions::checkListenEventAccess() { return base_->checkListenEventAccess(); }

bool GnomePermissions::requestListenEventAccess() { return base_->requestListenEventAccess(); }

std::string GnomePermissions::helpText(PermissionKind kind) {
    if (kind == PermissionKind::inputMonitoring) {
        const std::string lead =
            "Shortcuts and keystrokes go through Pellory's GNOME Shell extension and need no access to the input "
            "devices. Trackpad gestures read the touchpads in /dev/input";
        switch (base_->checkListenEventAccess()) {
        case ListenEventAccess::granted: return lead + ", which your account can read.";
        case ListenEventAccess::unknown: return lead + ", and none were found there, so they cannot work here.";
        case ListenEventAccess::denied: break;
        }
        return lead + ", which your account cannot read. " + base_->helpText(kind);
    }
    if (const auto why = extension_->whyNotReady()) return *why;
    return "Pellory reads and moves other programs' windows through its GNOME Shell extension, and its shortcuts and "
           "keystrokes go through it too, so the shell reads and types on the keyboard and nothing needs granting.";
}

}  // namespace pellory::platform::gnome
