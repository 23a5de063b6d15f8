#pragma once
// The providers' API keys in the keychain, for the settings that store and remove them. Keys go
// through the keychain only: never into a file or the log.
#include <expected>
#include <string>
#include <string_view>

#include "ai/AIProvider.h"

namespace pellory::ai {

// Stores the typed key, trimmed of white space and newlines, over the provider's old one (which
// stays in place when the keychain refuses the new one). Gives the confirmation to show.
std::expected<std::string, std::string> storeAPIKey(AIProvider provider, std::string_view typed);
// Removes the provider's key; having none is no failure.
std::expected<void, std::string> removeAPIKey(AIProvider provider);

}  // namespace pellory::ai
