#include "ai/AIKeys.h"

#include "CoreKit/selection/Trimming.h"
#include "CoreKit/system/Keychain.h"
#include "PlatformKit/keychain/Keychain.h"

namespace pellory::ai {

std::expected<std::string, std::string> storeAPIKey(AIProvider provider, std::string_view typed) {
    const std::string_view key = text::trimmingWhitespaceAndNewlines(typed);
    if (key.empty()) return std::unexpected(std::string("There is no key to save."));
    // Keychain::set writes over the old item in place: it never deletes before the new key is in.
    if (!Keychain::set(key, provider::keychainAccount(provider))) {
        return std::unexpected(std::string("The key could not be saved to the keyring."));
    }
    std::size_t characters = 0;
    for (std::size_t offset = 0; offset < key.size(); offset += text::scalarAt(key, offset).length) ++characters;
    return "Saved " + std::to_string(characters) + " characters to the keyring.";
}

std::expected<void, std::string> removeAPIKey(AIProvider provider) {
    const auto status = platform::keychain()->remove(Keychain::service, provider::keychainAccount(provider));
    if (status == platform::KeychainStatus::success || status == platform::KeychainStatus::itemNotFound) return {};
    return std::unexpected("The key could not be removed from the keyring. " +
                           std::string(platform::description(status)));
}

}  // namespace pellory::ai
