#include "VaultKit/Biometrics.h"

#include <memory>
#include <mutex>

#include "CoreKit/selection/Trimming.h"
#include "PlatformKit/crypto/Crypto.h"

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
                platform::Answers& answers, PassphraseCompletion done) {
    struct Found {
        std::shared_ptr<HeldSecret> secret;
        std::optional<VaultError> refused;
    };
    const bool canAsk = authentication != nullptr;
    answers.ask(
        [service = std::move(service), canAsk] {
            auto stored = platform::keychain()->copy(service, VaultKeychain::shortcutAccount);
            Found found{std::make_shared<HeldSecret>(), std::nullopt};
            if (!stored) {
                using platform::KeychainStatus;
                const KeychainStatus status = stored.error();
                // A locked keychain is told as such, never as a missing shortcut.
                found.refused = status == KeychainStatus::interactionNotAllowed || status == KeychainStatus::unavailable
                                    ? VaultError::from(status)
                                    : VaultError{VaultError::Kind::notFound};
            } else {
                found.secret->text = std::move(*stored);
                platform::crypto::wipe(stored->data(), stored->capacity());
                if (!text::isValidUTF8(found.secret->text)) found.refused = VaultError{VaultError::Kind::notFound};
            }
            if (!found.refused && !canAsk)
                found.refused = VaultError{VaultError::Kind::authentication, {}, noOwnerAuthentication};
            if (found.refused) found.secret.reset();
            return found;
        },
        [reason = std::move(reason), authentication = std::move(authentication),
         done = std::move(done)](Found found) mutable {
            if (found.refused) return done(std::unexpected(std::move(*found.refused)));
            authentication->authenticate(
                std::move(reason), [secret = found.secret, done = std::move(done)](platform::OwnerAuthenticationResult result) {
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
}

}  // namespace VaultUnlockShortcut

}  // namespace pellory
