#include "PlatformKit/keychain/Keychain.h"

#include <mutex>

#include "PlatformKit/BackendSlot.h"

namespace pellory::platform {

std::string_view description(KeychainStatus status) {
    switch (status) {
    case KeychainStatus::success: return "The keyring operation succeeded.";
    case KeychainStatus::itemNotFound: return "The item could not be found in the keyring.";
    case KeychainStatus::duplicateItem: return "The item already exists in the keyring.";
    case KeychainStatus::interactionNotAllowed: return "The keyring is locked and could not be unlocked.";
    case KeychainStatus::authorizationFailed: return "The keyring refused access to the item.";
    case KeychainStatus::unavailable: return "No Secret Service is available to keep keyring items.";
    case KeychainStatus::ioError: return "The keyring could not complete the operation.";
    }
    return "The keyring reported an unknown status.";
}

namespace {

BackendSlot<KeychainBackend>& keychainSlot() {
    static auto& instance = leakedSlot<KeychainBackend>("KeychainBackend");
    return instance;
}

}  // namespace

std::shared_ptr<KeychainBackend> keychain() { return keychainSlot().get(); }

void installKeychain(std::shared_ptr<KeychainBackend> backend) { keychainSlot().install(std::move(backend)); }

}  // namespace pellory::platform
