#include "Pellory/welcome/WelcomeModel.h"

#include <utility>

#include "CoreKit/settings/AppSettings.h"
#include "Pellory/app/AppCoordinator.h"
#include "Pellory/app/InputEngines.h"
#include "PlatformKit/multitouch/DesktopGestureClaims.h"
#include "PlatformKit/net/URL.h"
#include "PlatformKit/workspace/Workspace.h"
#include "gestures/SystemGestureSettings.h"

namespace pellory {

std::optional<WelcomeStep> welcomeStep(int value) {
    for (auto step : allWelcomeSteps)
        if (rawValue(step) == value) return step;
    return std::nullopt;
}

namespace WelcomeText {

std::string_view detailFor(const Feature& feature, const platform::SessionKind& session) {
    if (!feature.sessionDetail) return feature.detail;
    return platform::sessionText(*feature.sessionDetail, session).value_or(feature.detail);
}

InputAccessTexts inputAccessTexts(const platform::SessionKind& session) {
    const auto text = [&session](platform::SessionText kind) { return *platform::sessionText(kind, session); };
    using platform::SessionText;
    return {text(SessionText::permissionSubtitle), text(SessionText::grantHint), text(SessionText::whyNeeded),
            text(SessionText::gesturesSubtitle)};
}

}  // namespace WelcomeText

std::string conflictSummary(const SystemGestureSettings& settings) {
    std::vector<std::string> claimed;
    if (settings.threeFingerVertical || settings.fourFingerVertical) claimed.emplace_back("vertical swipes");
    if (settings.threeFingerHorizontal || settings.fourFingerHorizontal) claimed.emplace_back("horizontal swipes");
    if (claimed.empty()) return std::string(WelcomeText::noConflicts);
    std::string list;
    for (const auto& item : claimed) list += (list.empty() ? "" : " and ") + item;
    return "Right now your desktop claims " + list + ". Pellory warns you when a gesture you bind collides with one.";
}

AccessibilityStatus accessibilityStatus(PermissionState state) {
    if (isGranted(state)) return {true, "checkmark.circle.fill", WelcomeText::accessibilityGranted, false};
    return {false, "exclamationmark.circle.fill", WelcomeText::accessibilityNotGranted, true};
}

std::optional<Point> centredOrigin(Point mouse, const std::vector<WelcomeScreen>& screens,
                                   std::optional<std::size_t> mainScreen, Size windowSize) {
    const WelcomeScreen* screen = nullptr;
    for (const auto& candidate : screens)
        if (candidate.frame.contains(mouse)) {
            screen = &candidate;
            break;
        }
    if (!screen && mainScreen && *mainScreen < screens.size()) screen = &screens[*mainScreen];
    if (!screen && !screens.empty()) screen = &screens.front();
    if (!screen) return std::nullopt;
    return Point{screen->visibleFrame.midX() - windowSize.width / 2,
                 screen->visibleFrame.midY() - windowSize.height / 2};
}

WelcomeModel::WelcomeModel(std::shared_ptr<AppCoordinator> coordinator, std::function<void()> onFinish)
    : coordinator_(std::move(coordinator)), onFinish_(std::move(onFinish)) {}

bool WelcomeModel::advance(int delta) {
    const auto next = welcomeStep(rawValue(step_) + delta);
    if (!next) return false;
    step_ = *next;
    // The status follows a grant made elsewhere while this step is up.
    if (step_ == WelcomeStep::permission) {
        coordinator_->permissions()->beginPolling(1.0);
        startedPoll_ = true;
    }
    changed();
    return true;
}

std::string_view WelcomeModel::primaryTitle() const {
    return step_ == WelcomeStep::ready ? WelcomeText::done : WelcomeText::continueTitle;
}

AccessibilityStatus WelcomeModel::accessibility() const {
    return accessibilityStatus(coordinator_->permissions()->accessibility());
}

std::optional<std::string> WelcomeModel::accessibilityHelp() const {
    return accessibility().isGranted ? std::nullopt : help_;
}

bool WelcomeModel::touchpadMissing() const { return coordinator_->inputEngines()->foundNoTrackpad(); }

void WelcomeModel::primaryAction() {
    if (step_ != WelcomeStep::ready) {
        advance(1);
        return;
    }
    coordinator_->settings()->setHasCompletedWelcome(true);
    // The hotkey engine may still wait for the grant; the poll is the engines' to end.
    startedPoll_ = false;
    coordinator_->inputEngines()->releasePermissionPoll();
    // The finish action may close the window that owns this model; a copy outlives that.
    if (auto finish = onFinish_) finish();
}

void WelcomeModel::windowClosed() {
    if (std::exchange(startedPoll_, false)) coordinator_->inputEngines()->releasePermissionPoll();
}

void WelcomeModel::grantAccessibility() {
    auto& permissions = *coordinator_->permissions();
    permissions.promptForAccessibility();
    startedPoll_ = true;
    if (!permissions.openSettings(Permission::accessibility)) {
        help_ = permissions.helpText(Permission::accessibility);
        changed();
    }
}

namespace {

std::optional<std::string> installedTouchpadSettings() {
    auto entry = platform::touchpadSettingsEntry(platform::sessionEnvironment);
    if (!entry || !platform::workspace()->urlForApplication(*entry)) return std::nullopt;
    return entry;
}

}  // namespace

bool WelcomeModel::canOpenTrackpadSettings() const { return installedTouchpadSettings().has_value(); }

bool WelcomeModel::openTrackpadSettings() {
    const auto entry = installedTouchpadSettings();
    if (!entry) return false;
    platform::workspace()->launchApplication(*entry, true, nullptr);
    return true;
}

}  // namespace pellory
