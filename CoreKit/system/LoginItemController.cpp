#include "CoreKit/system/LoginItemController.h"

#include <utility>

#include "CoreKit/logs/Log.h"
#include "PlatformKit/dispatch/MainQueue.h"

namespace pellory {

namespace {

constexpr const char* heldBackNote =
    "Pellory is set to open at login, but the desktop is holding it back. Allow it in the desktop's startup "
    "applications.";
// The autostart entry needs this program's path, which is gone once its file was replaced or moved.
constexpr const char* notFoundMessage =
    "The system cannot find this copy of Pellory on disk, so it cannot open at login. If it was just updated or "
    "moved, quit and reopen it.";

constexpr double recheckDelay = 3.0;

}  // namespace

std::optional<std::string> LoginItemState::note() const {
    if (std::holds_alternative<RequiresApproval>(value)) return heldBackNote;
    if (const auto* unavailable = as<Unavailable>()) return unavailable->message;
    return std::nullopt;
}

std::shared_ptr<LoginItemController> LoginItemController::create() {
    auto controller = std::make_shared<LoginItemController>(Token{});
    // Not in the constructor: a re-check holds the controller weakly, which needs its owner.
    controller->refresh();
    return controller;
}

LoginItemController::LoginItemController(Token) {}

LoginItemController::~LoginItemController() {
    if (retry_) retry_->cancel();
}

LoginItemState LoginItemController::state(platform::LoginItemStatus status) {
    switch (status) {
    case platform::LoginItemStatus::notRegistered: return LoginItemState::disabled();
    case platform::LoginItemStatus::enabled: return LoginItemState::enabled();
    case platform::LoginItemStatus::requiresApproval: return LoginItemState::requiresApproval();
    case platform::LoginItemStatus::notFound: return LoginItemState::unavailable(notFoundMessage);
    }
    return LoginItemState::unavailable("unrecognised status");
}

void LoginItemController::refresh() {
    setState(state(platform::loginItemService()->status()));
    if (!state_.as<LoginItemState::Unavailable>() || isRetryingNotFound_) return;
    isRetryingNotFound_ = true;
    retry_ = platform::mainQueue().asyncAfter(platform::seconds(recheckDelay), [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->recheck();
    });
}

void LoginItemController::recheck() {
    isRetryingNotFound_ = false;
    retry_.reset();
    setState(state(platform::loginItemService()->status()));
}

void LoginItemController::setEnabled(bool on) {
    auto service = platform::loginItemService();
    auto result = on ? service->registerItem() : service->unregisterItem();
    if (!result) {
        const auto description = result.error().description();
        setState(LoginItemState::unavailable(description));
        Log::core().error("Login item change failed: {public}", description);
        return;
    }
    Log::core().info("Login item {public}", on ? "registered" : "unregistered");
    refresh();
}

bool LoginItemController::openLoginItemsSettings() {
    return platform::loginItemService()->openSystemSettingsLoginItems();
}

void LoginItemController::setState(LoginItemState state) {
    if (state == state_) return;
    state_ = std::move(state);
    changed.emit();
}

}  // namespace pellory
