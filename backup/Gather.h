#pragma once
// What an export takes from the running program's stores, read on the main thread at the moment
// the user confirms; the values are then handed to the builder off the main thread.
#include <expected>
#include <map>
#include <string>
#include <vector>

#include "CoreKit/bindings/Mapping.h"
#include "PlatformKit/keychain/Keychain.h"

namespace pellory {
class MappingStore;
}

namespace pellory::backup::Gather {

struct Bindings {
    std::vector<Mapping> readable;
    // The store's entries this build cannot read, as compact JSON, unchanged.
    std::vector<std::string> unreadable;
};

Bindings bindings(const MappingStore& store);
// Every AI provider's stored key by its keychain account; providers without one are left out.
std::map<std::string, std::string> storedAPIKeys();
// The same, or why a key that may be there could not be read (a locked keyring): an export must
// not take an unreadable key for none. Blocks on the keyring: on Keychain::queue().
std::expected<std::map<std::string, std::string>, platform::KeychainStatus> readAPIKeys();

}  // namespace pellory::backup::Gather
