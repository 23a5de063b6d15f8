#pragma once
// The keychain on Linux: the desktop's Secret Service (gnome-keyring, KWallet ...) over D-Bus,
// through libsecret. Secrets travel only over the bus, in an encrypted session, to the service,
// which keeps them encrypted; nothing is written to disk from this side. Items go into the
// default collection under the schema "com.veskor.pellory.GenericPassword" with the attributes
// "service" and "account". When no Secret Service answers, every call fails with unavailable.
#include "PlatformKit/keychain/Keychain.h"

namespace pellory::platform {

class SecretServiceKeychain final : public KeychainBackend {
public:
    KeychainStatus add(std::string_view service, std::string_view account, std::string_view data) override;
    KeychainStatus update(std::string_view service, std::string_view account, std::string_view data) override;
    std::expected<std::string, KeychainStatus> copy(std::string_view service, std::string_view account) override;
    KeychainStatus remove(std::string_view service, std::string_view account) override;
};

}  // namespace pellory::platform
