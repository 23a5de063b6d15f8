#pragma once
// Which owner authentication this computer offers (on Linux the login password, never
// biometrics), and the unlock shortcut's stored passphrase, released only after the owner
// authenticates.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "PlatformKit/auth/OwnerAuthentication.h"
#include "PlatformKit/dispatch/Answers.h"
#include "VaultKit/VaultKeychain.h"

namespace pellory {

namespace Biometrics {

struct Availability {
    enum class Kind { none, password };
    Kind kind = Kind::none;
    std::string reason;  // for `none`: why nothing can authenticate

    // "your login password", or "no way to authenticate" whatever the reason.
    std::string description() const;
    bool isAvailable() const { return kind == Kind::password; }
    friend bool operator==(const Availability&, const Availability&) = default;
};

// Why biometrics are not offered, for the start-up log.
inline constexpr std::string_view noBiometrics =
    "Fingerprint and face authentication are not used on Linux; the login password is asked instead.";

// What `authentication` offers; none without one. Sets biometryRefusal.
Availability availability(platform::OwnerAuthentication* authentication);
// Empty until availability() first runs.
std::optional<std::string> biometryRefusal();

}  // namespace Biometrics

namespace VaultUnlockShortcut {

inline constexpr std::string_view unlockReason = "unlock your Pellory vault";

using PassphraseCompletion = std::function<void(std::expected<std::string, VaultError>)>;
// The stored passphrase, after the owner authenticated with `reason`; answers on the main queue.
// The keychain is read through `answers`, never on the main thread, and nothing is asked of the
// owner once the holder of `answers` is gone. Nothing stored fails with
// notFound and a locked or unreachable keychain with its own error, both without a prompt; a
// dismissed prompt fails with cancelled, any other failure with authentication and the
// platform's sentence.
void passphrase(std::string reason, std::string service, std::shared_ptr<platform::OwnerAuthentication> authentication,
                platform::Answers& answers, PassphraseCompletion done);

}  // namespace VaultUnlockShortcut

}  // namespace pellory
