#include "VaultKit/VaultKeychain.h"

#include "CoreKit/selection/Trimming.h"
#include "PlatformKit/crypto/Crypto.h"

namespace pellory {

using platform::KeychainStatus;

std::string VaultError::description() const {
    switch (kind) {
    case Kind::keychain: {
        std::string_view message = platform::description(status);
        if (message.ends_with('.')) message.remove_suffix(1);
        return "The keyring refused it (" + std::to_string(static_cast<int>(status)) + ": " + std::string(message) +
               ").";
    }
    case Kind::notFound: return "There is no vault stored on this computer yet.";
    case Kind::cancelled: return "Cancelled.";
    case Kind::locked: return "The keyring is locked. Unlock it and try again.";
    case Kind::unreachable:
        return "The keyring could not be reached. Make sure the desktop's keyring service is running and try again.";
    case Kind::unreadable: return "The stored vault could not be read. It may be damaged.";
    case Kind::alreadyStored: return "A vault is already stored on this computer.";
    case Kind::encodingFailed: return "The vault could not be written.";
    case Kind::authentication: return message.empty() ? "You could not be authenticated." : message;
    }
    return "The vault could not be written.";
}

VaultError VaultError::from(KeychainStatus status) {
    switch (status) {
    case KeychainStatus::interactionNotAllowed: return {Kind::locked};
    case KeychainStatus::itemNotFound: return {Kind::notFound};
    case KeychainStatus::unavailable: return {Kind::unreachable};
    default: return {Kind::keychain, status};
    }
}

std::expected<VaultCrypto::Envelope, VaultError> VaultKeychain::load() const {
    auto data = platform::keychain()->copy(service_, envelopeAccount);
    if (!data) return std::unexpected(VaultError::from(data.error()));
    auto envelope = VaultCrypto::decodeEnvelope(*data);
    if (!envelope || envelope->version != VaultCrypto::currentVersion)
        return std::unexpected(VaultError{VaultError::Kind::unreadable});
    if (envelope->protection == VaultCrypto::Protection::passphrase &&
        (envelope->iterations < VaultCrypto::minimumIterations ||
         envelope->iterations > VaultCrypto::maximumIterations || envelope->salt.empty()))
        return std::unexpected(VaultError{VaultError::Kind::unreadable});
    return *envelope;
}

std::expected<void, VaultError> VaultKeychain::save(const VaultCrypto::Envelope& envelope) const {
    std::string data = VaultCrypto::encode(envelope);
    auto backend = platform::keychain();
    // An existing item is updated in place, so it is never briefly absent.
    KeychainStatus status = backend->update(service_, envelopeAccount, data);
    if (status == KeychainStatus::itemNotFound) status = backend->add(service_, envelopeAccount, data);
    if (status == KeychainStatus::success) return {};
    return std::unexpected(VaultError::from(status));
}

std::expected<void, VaultError> VaultKeychain::deleteEverything() const {
    auto backend = platform::keychain();
    for (std::string_view account : {envelopeAccount, shortcutAccount}) {
        KeychainStatus status = backend->remove(service_, account);
        if (status != KeychainStatus::success && status != KeychainStatus::itemNotFound)
            return std::unexpected(VaultError::from(status));
    }
    return {};
}

VaultKeychain::Presence VaultKeychain::presence() const {
    auto envelope = load();
    if (envelope) return {Presence::Kind::sealed, {}};
    switch (envelope.error().kind) {
    case VaultError::Kind::notFound: return {Presence::Kind::none, {}};
    case VaultError::Kind::locked:
    case VaultError::Kind::unreachable: return {Presence::Kind::unavailable, envelope.error().description()};
    default: return {Presence::Kind::unreadable, envelope.error().description()};
    }
}

namespace VaultUnlockShortcut {

bool isArmed(std::string_view service) {
    auto data = platform::keychain()->copy(service, VaultKeychain::shortcutAccount);
    bool armed = data && text::isValidUTF8(*data);
    if (data) platform::crypto::wipe(data->data(), data->size());
    return armed;
}

std::expected<void, VaultError> arm(std::string_view passphrase, std::string_view service) {
    if (!text::isValidUTF8(passphrase)) return std::unexpected(VaultError{VaultError::Kind::encodingFailed});
    disarm(service);
    KeychainStatus status = platform::keychain()->add(service, VaultKeychain::shortcutAccount, passphrase);
    if (status == KeychainStatus::success) return {};
    return std::unexpected(VaultError::from(status));
}

void disarm(std::string_view service) { platform::keychain()->remove(service, VaultKeychain::shortcutAccount); }

}  // namespace VaultUnlockShortcut

}  // namespace pellory
