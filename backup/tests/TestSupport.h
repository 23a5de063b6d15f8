#pragma once
// Values the backup tests share: bindings, vault entries and a whole-second date.
#include <array>
#include <chrono>
#include <cstdint>
#include <string>

#include "CoreKit/bindings/Mapping.h"
#include "PlatformKit/foundation/Date.h"
#include "VaultKit/VaultItem.h"

namespace pellory::backup::testing {

inline platform::UUID uuid(std::uint8_t tag, std::uint8_t n) {
    std::array<std::uint8_t, 16> bytes{};
    bytes[0] = tag;
    bytes[15] = n;
    return platform::UUID(bytes);
}

inline Mapping binding(std::uint8_t n) {
    return Mapping{uuid(0xA0, n),
                   "binding " + std::to_string(n),
                   HotkeySpec{static_cast<std::uint16_t>(n), Modifiers(12)},
                   ActionSpec::window(WindowCommand::center),
                   n % 2 == 0,
                   std::nullopt};
}

inline VaultItem vaultEntry(std::uint8_t n, VaultKind kind) {
    VaultItem item{
        uuid(0xB0, n), kind, "entry " + std::to_string(n), {}, platform::dates::fromSecondsSince2001(8e8 + n)};
    item.set("note", "secret " + std::to_string(n));
    return item;
}

// 2026-03-01 12:00:00 UTC.
inline platform::WallTime march1st() { return platform::dates::fromSecondsSince1970(1772366400.0); }

}  // namespace pellory::backup::testing
