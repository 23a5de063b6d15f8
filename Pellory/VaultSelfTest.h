#pragma once
// "--vault-selftest": checks what the vault promises about what it stores, against the keychain
// this program uses (the desktop's Secret Service), under two probe services of its own; the
// user's vault, its unlock shortcut and every other item are never touched. Every printed line is
// also noted in the diagnostic log under "selftest". The sealed probe vault is left in place for
// another process to look at; the unprotected one is removed at once.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Pellory/Diagnostics.h"
#include "VaultKit/VaultCrypto.h"

namespace pellory::VaultSelfTest {

inline constexpr std::string_view sealedService = "com.veskor.pellory.selftest.vault";
inline constexpr std::string_view unprotectedService = "com.veskor.pellory.selftest.vault-open";
// The self-test's fixed passphrase; the wrong one is this with one character appended.
inline constexpr std::string_view passphrase = "amber-lotus-wyvernz";
inline constexpr std::string_view dummySecret = "ab-dummykey-noble-4e8d";
inline constexpr std::string_view entryTitle = "SelftestEntry";
inline constexpr std::string_view logCategory = "selftest";
inline constexpr std::int64_t rounds = VaultCrypto::iterations;

std::string wrongPassphrase();

// Which of `texts` occur in `bytes`, compared byte for byte whether or not the bytes are valid
// UTF-8, in the order of `texts`.
std::vector<std::string_view> foundIn(std::string_view bytes, std::span<const std::string_view> texts);

// Runs the self-test; the exit status. `rounds` is lowered only by tests.
int run(Diagnostics::Report& report, DiagnosticLog& log, std::int64_t rounds = VaultSelfTest::rounds);

}  // namespace pellory::VaultSelfTest
