#include "CoreKit/system/PermissionsMonitor.h"

#include <cmath>
#include <utility>

#include "CoreKit/logs/Log.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/permissions/Permissions.h"
#include "PlatformKit/permissions/SessionTexts.h"

namespace pellory {

namespace {

struct PermissionInfo {
    std::string_view rawValue, displayName;
};

constexpr std::array<PermissionInfo, 2> permissionInfos{{
    {"accessibility", "Input Access"},
    {"inputMonitoring", "Input Devices"},
}};

const PermissionInfo& info(Permission permission) { return permissionInfos.at(static_cast<std::size_t>(permission)); }

platform::PermissionKind kind(Permission permission) {
    return permission == Permission::accessibility ? platform::PermissionKind::accessibility
                                                   : platform::PermissionKind::inputMonitoring;
}

PermissionState stateFor(platform::ListenEventAccess access) {
    switch (access) {
    case platform::ListenEventAccess::granted: return PermissionState::granted;
    case platform::ListenEventAccess::denied: return PermissionState::denied;
    case platform::ListenEventAccess::unknown: break;
    }
    return PermissionState::unknown;
}

// Timers cannot fire more often than this; a shorter, zero, negative or undefined interval
// would keep the main queue busy forever.
constexpr double shortestInterval = 0.0001;

}  // namespace

std::string_view name(PermissionState state) {
    switch (state) {
    case PermissionState::granted: return "granted";
    case PermissionState::denied: return "denied";
    case PermissionState::unknown: return "unknown";
    }
    return {};
}

std::string_view rawValue(Permission permission) { return info(permission).rawValue; }
std::string_view displayName(Permission permission) { return info(permission).displayName; }
std::string_view rationale(Permission permission, const platform::SessionKind& session) {
    return platform::sessionText(permission == Permission::accessibility
                                     ? platform::SessionText::accessibilityRationale
                                     : platform::SessionText::inputMonitoringRationale,
                                 session)
        .value_or("");
}

std::optional<Permission> permissionNamed(std::string_view text) {
    for (auto permission : allPermissions)
        if (rawValue(permission) == text) return permission;
    return std::nullopt;
}

std::shared_ptr<PermissionsMonitor> PermissionsMonitor::create() {
    auto monitor = std::make_shared<PermissionsMonitor>(Token{});
    monitor->refresh();
    return monitor;
}

PermissionsMonitor::PermissionsMonitor(Token) {}

PermissionsMonitor::~PermissionsMonitor() { endPolling(); }

void PermissionsMonitor::setAccessibility(PermissionState state) {
    if (std::exchange(accessibility_, state) != state) changed.emit();
}

void PermissionsMonitor::setInputMonitoring(PermissionState state) {
    if (std::exchange(inputMonitoring_, state) != state) changed.emit();
}

PermissionState PermissionsMonitor::state(Permission permission) const {
    return permission == Permission::accessibility ? accessibility_ : inputMonitoring_;
}

// One reading of the backend, taken together on the queue so views never see half of one.
struct PermissionsMonitor::Reading {
    PermissionState accessibility = PermissionState::unknown;
    PermissionState inputMonitoring = PermissionState::unknown;
    platform::InputRoute route = platform::InputRoute::inputDevices;
    std::array<std::string, 2> helpTexts;
};

void PermissionsMonitor::refresh() { read(false, nullptr); }

void PermissionsMonitor::refresh(std::function<void()> then) { read(false, std::move(then)); }

void PermissionsMonitor::read(bool requesting, std::function<void()> then) {
    auto work = [backend = platform::permissions(), requesting] {
        if (requesting) backend->requestListenEventAccess();
        Reading reading;
        reading.accessibility = backend->isAccessibilityTrusted() ? PermissionState::granted : PermissionState::denied;
        reading.inputMonitoring = stateFor(backend->checkListenEventAccess());
        reading.route = backend->inputRoute();
        for (auto permission : allPermissions)
            reading.helpTexts[static_cast<std::size_t>(permission)] = backend->helpText(kind(permission));
        return reading;
    };
    // Answers applies only while its owner, the monitor, lives.
    auto apply = [this](Reading reading) { this->apply(std::move(reading)); };
    if (requesting)
        readings_.write(std::move(work), std::move(apply));
    else
        readings_.ask(std::move(work), std::move(apply));
    if (then) readings_.afterAnswers(std::move(then));
}

void PermissionsMonitor::apply(Reading reading) {
    // What to change is shown on a row that is not granted, before any Grant is pressed.
    std::array<std::optional<std::string>, 2> help;
    for (auto permission : allPermissions) {
        const auto index = static_cast<std::size_t>(permission);
        if (!isGranted(permission == Permission::accessibility ? reading.accessibility : reading.inputMonitoring))
            help[index] = reading.helpTexts[index];
    }
    helpTexts_ = std::move(reading.helpTexts);
    const bool accessibilityChanged = std::exchange(accessibility_, reading.accessibility) != reading.accessibility;
    const bool inputMonitoringChanged =
        std::exchange(inputMonitoring_, reading.inputMonitoring) != reading.inputMonitoring;
    const bool routeChanged = std::exchange(route_, reading.route) != reading.route;
    const bool helpChanged = std::exchange(help_, help) != help;
    if (!accessibilityChanged && !inputMonitoringChanged) {
        if (routeChanged || helpChanged) changed.emit();
        return;
    }

    // One notification for both, so views redraw once and never see half a refresh.
    changed.emit();
    Log::permissions().info("Permissions changed — input access: {public}, input devices: {public}",
                            name(accessibility_), name(inputMonitoring_));
    if (onStateChange) onStateChange();
}

void PermissionsMonitor::beginPolling(double interval) {
    if (timer_) return;
    interval_ = platform::seconds(std::isfinite(interval) && interval > shortestInterval ? interval : shortestInterval);
    schedulePoll();
}

void PermissionsMonitor::endPolling() {
    if (auto timer = std::exchange(timer_, nullptr)) timer->cancel();
}

void PermissionsMonitor::schedulePoll() {
    timer_ = platform::mainQueue().asyncAfter(interval_, [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        // The next firing is booked before refreshing, so an onStateChange that ends polling
        // cancels it.
        self->schedulePoll();
        self->refresh();
    });
}

void PermissionsMonitor::promptForAccessibility() {
    platform::permissions()->promptForAccessibility();
    beginPolling(1.0);
}

void PermissionsMonitor::requestInputMonitoring() {
    // Asking may read the devices as well: it goes to the queue, and its answer is the reading after it.
    read(true, nullptr);
    beginPolling(1.0);
}

bool PermissionsMonitor::openSettings(Permission permission) {
    const bool shown = platform::permissions()->openPrivacySettings(kind(permission));
    // Where nothing can be shown the user follows the help text instead; polling picks up the
    // change either way.
    beginPolling(1.0);
    return shown;
}

std::string PermissionsMonitor::helpText(Permission permission) const {
    return helpTexts_.at(static_cast<std::size_t>(permission));
}

std::optional<std::string> PermissionsMonitor::help(Permission permission) const {
    return help_.at(static_cast<std::size_t>(permission));
}

}  // namespace pellory
