#pragma once
// The vault's envelope in one keychain item (account "envelope") under the vault's service, and
// the error of every keychain-facing vault operation. Calls block while the keychain works.
#include <string>
#include <string_view>
#include <variant>

#include <expected>

#include "PlatformKit/keychain/Keychain.h"
#include "VaultKit/VaultCrypto.h"

namespace pellory {

struct VaultError {
    enum class Kind {
        keychain,
        notFound,
        cancelled,
        locked,
        unreachable,  // no keychain service answered
        unreadable,
        alreadyStored,
        encodingFailed,
        authentication,  // the owner could not be authenticated; `message` says why
    };
    Kind kind;
    platform::KeychainStatus status = platform::KeychainStatus::success;  // for `keychain`
    std::string message;                                                  // for `authentication`

    std::string description() const;
    friend bool operator==(const VaultError&, const VaultError&) = default;

    // The error for a failed keychain call.
    static VaultError from(platform::KeychainStatus status);
};

class VaultKeychain {
public:
    static constexpr std::string_view defaultService = "com.veskor.pellory.vault";
    static constexpr std::string_view envelopeAccount = "envelope";
    static constexpr std::string_view shortcutAccount = "vault-key-shortcut";

    struct Presence {
        enum class Kind {
            none,
            sealed,
            unreadable,   // something is stored that cannot be used
            unavailable,  // the keychain is locked or unreachable: nothing is known about the vault
            checking,     // the keychain has not answered yet (a vault's state before its first read)
        };
        Kind kind = Kind::none;
        std::string message;  // why, for unreadable and unavailable

        friend bool operator==(const Presence&, const Presence&) = default;
    };

    explicit VaultKeychain(std::string service = std::string(defaultService)) : service_(std::move(service)) {}
    const std::string& service() const { return service_; }

    std::expected<VaultCrypto::Envelope, VaultError> load() const;
    std::expected<void, VaultError> save(const VaultCrypto::Envelope& envelope) const;
    // Every item of the service: the envelope and the unlock shortcut.
    std::expected<void, VaultError> deleteEverything() const;
    Presence presence() const;

private:
    std::string service_;
};

// The unlock shortcut's keychain item: the passphrase itself, beside the envelope.
namespace VaultUnlockShortcut {
bool isArmed(std::string_view service);
// Replaces any stored shortcut; the keychain's failure says why it could not be kept.
std::expected<void, VaultError> arm(std::string_view passphrase, std::string_view service);
void disarm(std::string_view service);
}  // namespace VaultUnlockShortcut

}  // namespace pellory
