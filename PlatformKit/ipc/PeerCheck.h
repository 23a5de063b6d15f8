#pragma once
// What each end of a message socket decides about the process on the other end, once the kernel
// has named it. An unidentified peer never reaches the check: it is refused before.
#include <expected>
#include <functional>
#include <string>

#include "PlatformKit/codeidentity/PeerProcess.h"

namespace pellory::platform {

// Nothing to accept the peer, or the sentence that says why it is refused.
using PeerCheck = std::function<std::expected<void, std::string>(const PeerProcess& peer)>;

}  // namespace pellory::platform
