#pragma once
// The report of the command-line owner-authentication probe: whether the owner can be asked for
// the login password, and whether the keyring holds an item as the vault's unlock shortcut keeps
// its passphrase there. The Secret Service ties no item to a password prompt: Pellory asks before
// it uses the passphrase, and the report says so.
#include <expected>
#include <string>
#include <vector>

#include "PlatformKit/auth/OwnerAuthentication.h"
#include "PlatformKit/keychain/Keychain.h"

namespace pellory {

struct OwnerAuthenticationProbe {
    std::string title;               // printed above the rule
    std::vector<std::string> lines;  // below the rule, each printed and noted in order
    int status = 1;                  // 0 when the password can be asked and the keyring holds an item
};

// Stores, reads back and removes a throw-away item under a service of its own; the sentence of
// the step that failed. Blocks on the keyring: keep it off the main thread.
std::expected<void, std::string> checkKeyring(platform::KeychainBackend& keychain);

OwnerAuthenticationProbe ownerAuthenticationProbe(const platform::OwnerAuthenticationAvailability& available,
                                                  const std::expected<void, std::string>& keyring);

}  // namespace pellory
