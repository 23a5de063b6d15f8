#pragma once
// The Accessibility and Input Monitoring permissions: their current states, re-read on request
// or by polling, and the ways of asking the user for them. Main thread only; the backend is read on
// the monitor's work queue, since it may wait for the X server, the compositor or the input devices.
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "PlatformKit/dispatch/Answers.h"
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
    // Where the readings run (tests hold its jobs by this name).
    static constexpr std::string_view queueLabel = "com.veskor.pellory.permissions";

    // Asks the first reading; until it has been applied both states are unknown.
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

    // Re-reads both states on the queue; on a change, the answer logs them and calls
    // onStateChange. A burst of refreshes costs one reading, and the newest is what is applied.
    void refresh();
    // The same, then `then` on the main queue once that reading, and every one asked before it,
    // has been applied.
    void refresh(std::function<void()> then);
    // Refreshes every `interval` seconds until endPolling(); a running timer keeps its interval.
    void beginPolling(double interval);
    void endPolling();

    // The system prompt (none when already trusted), then polling every second.
    void promptForAccessibility();
    // Asks the system on the queue (its answer comes as the states, read right after) and polls
    // every second.
    void requestInputMonitoring();
    // Shows where the permission is granted and polls every second; false when the platform has
    // no such place, and the settings show helpText instead.
    bool openSettings(Permission permission);
    // What the user must change to grant the permission, as read at the last refresh (empty
    // before the first).
    std::string helpText(Permission permission) const;

    // Called on the main thread after a refresh that changed either state.
    std::function<void()> onStateChange;
    platform::Signal<> changed;

private:
    struct Reading;
    // `requesting` asks for listen-event access first, as a write: a newer refresh never skips it.
    void read(bool requesting, std::function<void()> then);
    void apply(Reading reading);
    void schedulePoll();

    PermissionState accessibility_ = PermissionState::unknown;
    PermissionState inputMonitoring_ = PermissionState::unknown;
    platform::InputRoute route_ = platform::InputRoute::inputDevices;
    std::array<std::optional<std::string>, 2> help_;
    std::array<std::string, 2> helpTexts_;
    std::shared_ptr<platform::Cancellable> timer_;
    platform::Duration interval_{};
    platform::Answers readings_{std::string(queueLabel), platform::Qos::utility, platform::Answers::Policy::latestWins};
};

}  // namespace pellory
