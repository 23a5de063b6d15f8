#pragma once
// Small secrets of the application (the AI providers' API keys) in the user's keychain, one
// generic-password item per secret under one fixed service, told apart by account. Success and
// failure come back only as a Boolean or an absent value; callers word their own messages.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <memory>

#include "PlatformKit/dispatch/WorkQueue.h"
#include "PlatformKit/keychain/Keychain.h"

namespace pellory::Keychain {

inline constexpr std::string_view service = "com.veskor.pellory";
inline constexpr std::string_view anthropicKeyAccount = "anthropic-api-key";

// Replaces the account's secret with `value` (UTF-8). The new secret is written over the old
// one in place, so a failed write leaves the previous secret as it was. True when stored.
bool set(std::string_view value, std::string_view account);
// The account's secret; nothing when there is none, it cannot be read, or it is not UTF-8.
std::optional<std::string> get(std::string_view account);
// The account's secret, nothing when there is none, or why it cannot be read (a locked keyring;
// ioError for a secret that is not UTF-8): what must be put back later has to be told from absent.
std::expected<std::optional<std::string>, platform::KeychainStatus> read(std::string_view account);
// True only when an item was deleted.
bool delete_(std::string_view account);

// The calls above wait on the keyring: the program makes them here, one at a time in the order
// they were asked for (a read asked after a write finds what it wrote), never on the main thread.
// Owners ask through an Answers on this queue; saves and removals are its writes.
const std::shared_ptr<platform::WorkQueue>& queue();
// Runs `done` on the main queue once every call queued before has finished.
void afterQueued(std::function<void()> done);

}  // namespace pellory::Keychain
