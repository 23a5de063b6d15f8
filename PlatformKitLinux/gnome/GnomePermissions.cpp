#include "PlatformKitLinux/gnome/GnomePermissions.h"

#include "PlatformKit/permissions/SessionTexts.h"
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
        switch (base_->checkListenEventAccess()) {
        case ListenEventAccess::granted:
            return sessionText(SessionText::devicesReadableHelp, InputRoute::gnomeShell, {});
        case ListenEventAccess::unknown:
            return sessionText(SessionText::devicesMissingHelp, InputRoute::gnomeShell, {});
        case ListenEventAccess::denied: break;
        }
        return sessionText(SessionText::devicesUnreadableHelp, InputRoute::gnomeShell, base_->helpText(kind));
    }
    if (const auto why = extension_->whyNotReady()) return *why;
    return sessionText(SessionText::accessServedHelp, InputRoute::gnomeShell, {});
}

}  // namespace pellory::platform::gnome
