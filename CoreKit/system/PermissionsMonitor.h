#pragma once
// The Accessibility and Input Monitoring permissions: their current states, re-read on request
// or by polling, and the ways of asking the user for them. Main thread only.
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "PlatformKit/dispatch/Clock.h"
#include "PlatformKit/dispatch/Signal.h"
#include "PlatformKit/permissions/Permissions.h"
#include "PlatformKit/permissions/SessionTexts.h"

namespace pellory {

enum class PermissionState { granted, denied, unknown };

constexpr bool isGranted(PermissionState state) { return state == PermissionState::granted; }
// The case name, as logs show a state.
std::string_view name(PermissionState state);

enum class Permission { accessibility, inputMonitoring };

inline constexpr std::array<Permission, 2> allPermissions{Permission::accessibility, Permission::inputMonitoring};

std::string_view rawValue(Permission permission);
// Exact raw value; nothing for any other text.
std::optional<Permission> permissionNamed(std::string_view rawValue);
std::string_view displayName(Permission permission);
// What the permission is, in the words of the session: its input route and what its backends can do.
std::string_view rationale(Permission permission, const platform::SessionKind& session);

class PermissionsMonitor : public std::enable_shared_from_this<PermissionsMonitor> {
    struct Token {};

public:
    // Reads both states before returning, so the owner never sees them unread.
    static std::shared_ptr<PermissionsMonitor> create();
    explicit PermissionsMonitor(Token);
    ~PermissionsMonitor();
    PermissionsMonitor(const PermissionsMonitor&) = delete;
    PermissionsMonitor& operator=(const PermissionsMonitor&) = delete;

    PermissionState accessibility() const { return accessibility_; }
    PermissionState inputMonitoring() const { return inputMonitoring_; }
    // Notify observers only when the value changes.
    void setAccessibility(PermissionState state);
    void setInputMonitoring(PermissionState state);
    PermissionState state(Permission permission) const;
    platform::InputRoute inputRoute() const { return route_; }
    // What to change for a permission that is not granted, as read at the last refresh.
    std::optional<std::string> help(Permission permission) const;

    // Re-reads both states; on a change, logs them and calls onStateChange.
    void refresh();
    // Refreshes every `interval` seconds until endPolling(); a running timer keeps its interval.
    void beginPolling(double interval);
    void endPolling();

    // The system prompt (none when already trusted), then polling every second.
    void promptForAccessibility();
    // Returns the system's answer; the states are re-read and polling starts every second.
    bool requestInputMonitoring();
    // Shows where the permission is granted and polls every second; false when the platform has
    // no such place, and the settings show helpText instead.
    bool openSettings(Permission permission);
    // What the user must change to grant the permission.
    std::string helpText(Permission permission) const;

    // Called on the main thread after a refresh that changed either state.
    std::function<void()> onStateChange;
    platform::Signal<> changed;

private:
    void schedulePoll();

    PermissionState accessibility_ = PermissionState::unknown;
    PermissionState inputMonitoring_ = PermissionState::unknown;
    platform::InputRoute route_ = platform::InputRoute::inputDevices;
    std::array<std::optional<std::string>, 2> help_;
    std::shared_ptr<platform::Cancellable> timer_;
    platform::Duration interval_{};
};

}  // namespace pellory
