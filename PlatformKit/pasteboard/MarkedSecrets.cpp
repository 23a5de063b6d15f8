#include "PlatformKit/pasteboard/MarkedSecrets.h"

#include <algorithm>

#include "PlatformKit/crypto/Crypto.h"

namespace pellory::platform {
namespace {

// A handful of secrets between two other copies is already unusual.
constexpr std::size_t mostRemembered = 16;

const std::array<std::uint8_t, 32>& digestKey() {
    static const std::array<std::uint8_t, 32> key = [] {
        std::array<std::uint8_t, 32> made{};
        // Without randomness the digest is only a comparison aid; it never leaves memory.
        if (!crypto::randomBytes(made)) made.fill(0x5c);
        return made;
    }();
    return key;
}

}  // namespace

MarkedSecrets::Digest MarkedSecrets::digestOf(std::string_view text) {
    return crypto::hmacSha256(digestKey(), {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

void MarkedSecrets::remember(const Digest& digest, std::chrono::seconds atLeast) {
    const auto until = clock()->uptime() + std::max(atLeast, shortestMemory);
    std::lock_guard lock(mutex_);
    std::erase_if(remembered_, [&](const Remembered& each) { return each.digest == digest; });
    if (remembered_.size() >= mostRemembered) remembered_.erase(remembered_.begin());
    remembered_.push_back({digest, until});
}

bool MarkedSecrets::holds(const Digest& digest) const {
    const auto now = clock()->uptime();
    std::lock_guard lock(mutex_);
    return std::ranges::any_of(remembered_,
                               [&](const Remembered& each) { return each.digest == digest && now < each.until; });
}

void MarkedSecrets::forget() {
    std::lock_guard lock(mutex_);
    remembered_.clear();
}

MarkedSecrets& markedSecrets() {
    static MarkedSecrets shared;
    return shared;
}

}  // namespace pellory::platform
