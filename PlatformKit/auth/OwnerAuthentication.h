#pragma once
// The owner of the session proving they are present: the platform's own prompt, on Linux the
// user's login password. Every request is answered exactly once, on the main queue.
#include <functional>
#include <memory>
#include <string>

namespace pellory::platform {

struct OwnerAuthenticationAvailability {
    bool available = false;
    std::string reason;  // why not, as one sentence; empty when available

    friend bool operator==(const OwnerAuthenticationAvailability&, const OwnerAuthenticationAvailability&) = default;
};

struct OwnerAuthenticationResult {
    enum class Kind {
        success,
        failed,       // the answer was wrong, or the account refused it
        cancelled,    // the owner dismissed the prompt
        unavailable,  // nothing here can check the owner
    };
    Kind kind = Kind::failed;
    std::string message;  // one sentence, for failed and unavailable

    friend bool operator==(const OwnerAuthenticationResult&, const OwnerAuthenticationResult&) = default;
};

class OwnerAuthentication {
public:
    using Availability = OwnerAuthenticationAvailability;
    using Result = OwnerAuthenticationResult;
    using Completion = std::function<void(Result)>;

    virtual ~OwnerAuthentication() = default;
    virtual Availability availability() = 0;
    // Shows the prompt with `reason` (what the owner is agreeing to) and answers on the main queue.
    virtual void authenticate(std::string reason, Completion done) = 0;
};

// The installed backend, which the program installs at start (its prompt needs the desktop);
// an empty slot is an error (see Platform.h).
std::shared_ptr<OwnerAuthentication> ownerAuthentication();
void installOwnerAuthentication(std::shared_ptr<OwnerAuthentication> backend);
// The installed one, or nothing.
std::shared_ptr<OwnerAuthentication> installedOwnerAuthentication();

// The sentence of a wrong login password.
inline constexpr const char* wrongLoginPassword = "That is not your login password.";

}  // namespace pellory::platform
