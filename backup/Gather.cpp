#include "backup/Gather.h"

#include <nlohmann/json.hpp>

#include "CoreKit/bindings/BindingCoding.h"
#include "CoreKit/bindings/MappingStore.h"
#include "CoreKit/system/Keychain.h"
#include "ai/AIProvider.h"

namespace pellory::backup::Gather {

Bindings bindings(const MappingStore& store) {
    Bindings part{store.mappings(), {}};
    for (const JSONValue& entry : store.unreadable()) part.unreadable.push_back(encode(entry).dump());
    return part;
}

std::map<std::string, std::string> storedAPIKeys() {
    std::map<std::string, std::string> keys;
    for (ai::AIProvider provider : ai::provider::allCases()) {
        const std::string account = ai::provider::keychainAccount(provider);
        if (auto key = Keychain::get(account); key && !key->empty()) keys.emplace(account, std::move(*key));
    }
    return keys;
}

std::expected<std::map<std::string, std::string>, platform::KeychainStatus> readAPIKeys() {
    std::map<std::string, std::string> keys;
    for (ai::AIProvider provider : ai::provider::allCases()) {
        const std::string account = ai::provider::keychainAccount(provider);
        auto key = Keychain::read(account);
        if (!key) return std::unexpected(key.error());
        if (*key && !(*key)->empty()) keys.emplace(account, std::move(**key));
    }
    return keys;
}

}  // namespace pellory::backup::Gather
