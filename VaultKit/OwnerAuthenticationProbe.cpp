#include "VaultKit/OwnerAuthenticationProbe.h"

#include <algorithm>

#include "PlatformKit/foundation/UUID.h"
#include "VaultKit/Biometrics.h"

namespace pellory {

namespace {

constexpr std::string_view probeAccount = "probe";
constexpr std::string_view probeValue = "probe-value";

std::string labelled(std::string_view label, std::string_view value) {
    std::string line(label);
    line.resize(std::max<std::size_t>(line.size(), 20), ' ');
    return line + ": " + std::string(value);
}

}  // namespace

std::expected<void, std::string> checkKeyring(platform::KeychainBackend& keychain) {
    // A service of its own for each run, so nothing of the vault's or an earlier run's is touched.
    const std::string service = "com.veskor.pellory.authprobe." + platform::UUID::random().uuidString();
    if (const auto added = keychain.add(service, probeAccount, probeValue); added != platform::KeychainStatus::success)
        return std::unexpected("Storing an item failed: " + std::string(platform::description(added)));
    const auto read = keychain.copy(service, probeAccount);
    const auto removed = keychain.remove(service, probeAccount);
    if (!read)
        return std::unexpected("Reading the item back failed: " + std::string(platform::description(read.error())));
    if (*read != probeValue) return std::unexpected(std::string("The item read back was not the one stored."));
    if (removed != platform::KeychainStatus::success)
        return std::unexpected("Removing the item failed: " + std::string(platform::description(removed)));
    return {};
}

OwnerAuthenticationProbe ownerAuthenticationProbe(const platform::OwnerAuthenticationAvailability& available,
                                                  const std::expected<void, std::string>& keyring) {
    OwnerAuthenticationProbe probe{"Owner authentication probe", {}, 1};
    auto& out = probe.lines;
    out.push_back(labelled("login password", available.available ? "can be asked (PAM)" : "CANNOT be asked"));
    if (!available.available) out.push_back("  " + available.reason);
    out.push_back(labelled("fingerprint or face", "not used"));
    out.push_back("  " + std::string(Biometrics::noBiometrics));
    out.push_back(labelled("keyring", keyring ? "holds an item (stored, read back and removed)" : "FAILED"));
    if (!keyring) out.push_back("  " + keyring.error());
    out.push_back("");
    if (available.available && keyring) {
        probe.status = 0;
        out.push_back("\u2713 The vault's unlock shortcut can keep its passphrase in your keyring and ask");
        out.push_back("  for your login password before it uses it. The keyring itself asks for no");
        out.push_back("  password once it is unlocked: any program of your session can read its items.");
    } else {
        out.push_back("\u2717 The vault's unlock shortcut cannot work here: " +
                      std::string(!available.available ? "the login password cannot be asked for."
                                                       : "the keyring does not hold its passphrase."));
    }
    return probe;
}

}  // namespace pellory
