#include "PlatformKit/permissions/Permissions.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "PlatformKit/BackendSlot.h"

namespace pellory::platform {

namespace {

BackendSlot<Permissions>& permissionsSlot() {
    static auto& instance = leakedSlot<Permissions>("Permissions");
    return instance;
}

}  // namespace

std::shared_ptr<Permissions> permissions() { return permissionsSlot().get(); }

void installPermissions(std::shared_ptr<Permissions> permissions) { permissionsSlot().install(std::move(permissions)); }

SimPermissions::SimPermissions() = default;

InputRoute SimPermissions::inputRoute() {
    std::lock_guard lock(mutex_);
    return route_;
}

void SimPermissions::setInputRoute(InputRoute route) {
    std::lock_guard lock(mutex_);
    route_ = route;
}

bool SimPermissions::isAccessibilityTrusted() {
    std::lock_guard lock(mutex_);
    return trusted_;
}

void SimPermissions::promptForAccessibility() {
    std::lock_guard lock(mutex_);
    ++promptCalls_;
    if (!trusted_) ++promptsShown_;
}

ListenEventAccess SimPermissions::checkListenEventAccess() {
    std::lock_guard lock(mutex_);
    return listenEventAccess_;
}

bool SimPermissions::requestListenEventAccess() {
    std::lock_guard lock(mutex_);
    ++requests_;
    return requestAnswer_;
}

std::string SimPermissions::helpText(PermissionKind kind) {
    switch (kind) {
    case PermissionKind::accessibility: return "Let your account write to /dev/uinput, then log out and log in again.";
    case PermissionKind::inputMonitoring:
        return "Let your account read the input devices in /dev/input, then log out and log in again.";
    }
    return {};
}

bool SimPermissions::openPrivacySettings(PermissionKind kind) {
    std::lock_guard lock(mutex_);
    opened_.push_back(kind);
    return opensSettings_;
}

void SimPermissions::setAccessibilityTrusted(bool trusted) {
    std::lock_guard lock(mutex_);
    trusted_ = trusted;
}

void SimPermissions::setListenEventAccess(ListenEventAccess access) {
    std::lock_guard lock(mutex_);
    listenEventAccess_ = access;
}

void SimPermissions::setRequestAnswer(bool granted) {
    std::lock_guard lock(mutex_);
    requestAnswer_ = granted;
}

void SimPermissions::setOpensSettings(bool opens) {
    std::lock_guard lock(mutex_);
    opensSettings_ = opens;
}

int SimPermissions::accessibilityPromptsShown() const {
    std::lock_guard lock(mutex_);
    return promptsShown_;
}

int SimPermissions::accessibilityPromptCalls() const {
    std::lock_guard lock(mutex_);
    return promptCalls_;
}

int SimPermissions::listenEventRequests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<PermissionKind> SimPermissions::settingsOpened() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

}  // namespace pellory::platform
