#pragma once
// Copies once marked secret, remembered by a keyed digest of their text in memory only (never the
// text, never on disk), so that the same bytes offered again without the mark (a desktop's
// clipboard keeper holding them once their program quit) stay out of every history. The key is
// this process's own and random, so the digest of a short secret cannot be looked up. A secret is
// remembered until another copy comes between, and for a bounded time. Thread-safe.
#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <vector>

#include "PlatformKit/dispatch/Clock.h"

namespace pellory::platform {

class MarkedSecrets {
public:
    using Digest = std::array<std::uint8_t, 32>;
    // The least a secret is remembered for, when no other copy comes between.
    static constexpr std::chrono::seconds shortestMemory{120};

    static Digest digestOf(std::string_view text);

    // Remembers a secret for `atLeast`, never less than shortestMemory.
    void remember(const Digest& digest, std::chrono::seconds atLeast = shortestMemory);
    // Whether `digest` is a secret's remembered and still in time.
    bool holds(const Digest& digest) const;
    // Another copy came between: the secrets remembered are no longer the clipboard's last.
    void forget();

private:
    struct Remembered {
        Digest digest;
        Uptime until;
    };
    mutable std::mutex mutex_;
    std::vector<Remembered> remembered_;
};

// The process's one memory of secrets, shared by the vault's copies and the clipboard history.
MarkedSecrets& markedSecrets();

}  // namespace pellory::platform
