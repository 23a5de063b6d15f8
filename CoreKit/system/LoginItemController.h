#pragma once
// Whether the program opens at login: the login item's state for the settings switch, and
// registering or unregistering it. Main thread only.
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "PlatformKit/dispatch/Clock.h"
#include "PlatformKit/dispatch/Signal.h"
#include "PlatformKit/loginitem/LoginItemService.h"

namespace pellory {

struct LoginItemState {
    struct Unavailable {
        std::string message;  // a complete sentence for the user
        friend bool operator==(const Unavailable&, const Unavailable&) = default;
    };
    struct Enabled {
        friend bool operator==(const Enabled&, const Enabled&) = default;
    };
    struct Disabled {
        friend bool operator==(const Disabled&, const Disabled&) = default;
    };
    struct RequiresApproval {
        friend bool operator==(const RequiresApproval&, const RequiresApproval&) = default;
    };

    using Value = std::variant<Unavailable, Enabled, Disabled, RequiresApproval>;

    Value value = Disabled{};

    static LoginItemState unavailable(std::string message) { return {Unavailable{std::move(message)}}; }
    static LoginItemState enabled() { return {Enabled{}}; }
    static LoginItemState disabled() { return {Disabled{}}; }
    static LoginItemState requiresApproval() { return {RequiresApproval{}}; }

    // The case's payload, or nullptr when the state is another case.
    template <class Case>
    const Case* as() const {
        return std::get_if<Case>(&value);
    }

    bool isOn() const { return std::holds_alternative<Enabled>(value); }
    // The warning under the switch, if any.
    std::optional<std::string> note() const;

    friend bool operator==(const LoginItemState&, const LoginItemState&) = default;
};

class LoginItemController : public std::enable_shared_from_this<LoginItemController> {
    struct Token {};

public:
    // Reads the status before returning.
    static std::shared_ptr<LoginItemController> create();
    explicit LoginItemController(Token);
    ~LoginItemController();
    LoginItemController(const LoginItemController&) = delete;
    LoginItemController& operator=(const LoginItemController&) = delete;

    static LoginItemState state(platform::LoginItemStatus status);
    const LoginItemState& state() const { return state_; }

    // Reads the status; an unavailable one is read once more 3 seconds later.
    void refresh();
    // Registers (true) or unregisters (false) the item. A failure shows in the state, with the
    // system's sentence, until the next refresh().
    void setEnabled(bool on);
    // Shows where the user allows login items; false when the platform has no such place.
    bool openLoginItemsSettings();

    platform::Signal<> changed;

private:
    void setState(LoginItemState state);
    void recheck();

    LoginItemState state_ = LoginItemState::disabled();
    bool isRetryingNotFound_ = false;
    std::shared_ptr<platform::Cancellable> retry_;
};

}  // namespace pellory
