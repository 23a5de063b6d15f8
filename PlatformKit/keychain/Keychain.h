#pragma once
// The user's keychain: generic-password items, each found by its service and account. Items are
// readable once the user's keyring has been unlocked after login, stay on this machine and carry
// nothing beyond what the backend needs to find them again.
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace pellory::platform {

enum class KeychainStatus {
    success,
    itemNotFound,
    duplicateItem,
    interactionNotAllowed,  // locked, and it could not be unlocked here
    authorizationFailed,
    unavailable,  // no Secret Service answered
    ioError,
};

// A complete English sentence.
std::string_view description(KeychainStatus status);

// Calls may block (a D-Bus round trip, or an unlock prompt): keep them off the main thread.
class KeychainBackend {
public:
    virtual ~KeychainBackend() = default;
    // Creates the item; duplicateItem when one with the same service and account exists.
    virtual KeychainStatus add(std::string_view service, std::string_view account, std::string_view data) = 0;
    // Replaces the data of the existing item in place; itemNotFound when there is none.
    virtual KeychainStatus update(std::string_view service, std::string_view account, std::string_view data) = 0;
    virtual std::expected<std::string, KeychainStatus> copy(std::string_view service, std::string_view account) = 0;
    // Deletes the item; itemNotFound when there is none.
    virtual KeychainStatus remove(std::string_view service, std::string_view account) = 0;
};

// The installed backend; an empty slot is an error (see Platform.h).
std::shared_ptr<KeychainBackend> keychain();
void installKeychain(std::shared_ptr<KeychainBackend> backend);

}  // namespace pellory::platform
