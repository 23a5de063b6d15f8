#include "VaultKit/Biometrics.h"

#include <memory>
#include <mutex>

#include "CoreKit/selection/Trimming.h"
#include "PlatformKit/crypto/Crypto.h"
#include "PlatformKit/dispatch/MainQueue.h"

namespace pellory {
namespace {

constexpr const char* noOwnerAuthentication = "No owner authentication is available on this computer.";

struct Refusal {
    std::mutex mutex;
    std::optional<std::string> text;
};

Refusal& refusal() {
    static Refusal* shared = new Refusal;
    return *shared;
}

// The stored passphrase while the prompt is up; wiped when the last copy goes.
struct HeldSecret {
    std::string text;
    ~HeldSecret() { platform::crypto::wipe(text.data(), text.capacity()); }
};

}  // namespace

namespace Biometrics {

std::string Availability::description() const {
    return kind == Kind::password ? "your login password" : "no way to authenticate";
}

Availability availability(platform::OwnerAuthentication* authentication) {
    {
        std::lock_guard lock(refusal().mutex);
        refusal().text = std::string(noBiometrics);
    }
    if (!authentication) return {Availability::Kind::none, "no way to authenticate on this computer"};
    auto offered = authentication->availability();
    if (offered.available) return {Availability::Kind::password, {}};
    return {Availability::Kind::none,
            offered.reason.empty() ? "no way to authenticate on this computer" : offered.reason};
}

std::optional<std::string> biometryRefusal() {
    std::lock_guard lock(refusal().mutex);
    return refusal().text;
}

}  // namespace Biometrics

namespace VaultUnlockShortcut {

void passphrase(std::string reason, std::string service, std::shared_ptr<platform::OwnerAuthentication> authentication,
                std::function<void(std::function<void()>)> background, PassphraseCompletion done) {
    background([reason = std::move(reason), service = std::move(service), authentication = std::move(authentication),
                done = std::move(done)]() mutable {
        auto stored = platform::keychain()->copy(service, VaultKeychain::shortcutAccount);
        auto secret = std::make_shared<HeldSecret>();
        std::optional<VaultError> refused;
        if (!stored) {
            using platform::KeychainStatus;
            const KeychainStatus status = stored.error();
            // A locked keychain is told as such, never as a missing shortcut.
            refused = status == KeychainStatus::interactionNotAllowed || status == KeychainStatus::unavailable
                          ? VaultError::from(status)
                          : VaultError{VaultError::Kind::notFound};
        } else {
            secret->text = std::move(*stored);
            platform::crypto::wipe(stored->data(), stored->capacity());
            if (!text::isValidUTF8(secret->text)) refused = VaultError{VaultError::Kind::notFound};
        }
        if (!refused && !authentication)
            refused = VaultError{VaultError::Kind::authentication, {}, noOwnerAuthentication};
        if (refused) secret.reset();
        platform::mainQueue().async([reason = std::move(reason), authentication = std::move(authentication), secret,
                                     refused = std::move(refused), done = std::move(done)]() mutable {
            if (refused) return done(std::unexpected(std::move(*refused)));
            authentication->authenticate(
                std::move(reason), [secret, done = std::move(done)](platform::OwnerAuthenticationResult result) {
                    using Kind = platform::OwnerAuthenticationResult::Kind;
                    switch (result.kind) {
                    case Kind::success: return done(std::string(secret->text));
                    case Kind::cancelled: return done(std::unexpected(VaultError{VaultError::Kind::cancelled}));
                    case Kind::failed:
                    case Kind::unavailable:
                        return done(std::unexpected(
                            VaultError{VaultError::Kind::authentication, {}, std::move(result.message)}));
                    }
                });
        });
    });
}

}  // namespace VaultUnlockShortcut

}  // namespace pellory
