#pragma once
// The few cryptographic primitives the program needs, on OpenSSL: the system's secure random
// bytes, PBKDF2-HMAC-SHA256, AES-256-GCM, HMAC-SHA256, and wiping secrets from memory in a way
// the compiler cannot drop. Every call is thread-safe.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace pellory::platform::crypto {

inline constexpr std::size_t aesKeyBytes = 32;
inline constexpr std::size_t gcmTagBytes = 16;

// False when the system's generator failed; `out` must then not be used.
bool randomBytes(std::span<std::uint8_t> out);
void wipe(void* data, std::size_t size);
// Fills `out` with the derived key; false when the derivation failed.
bool pbkdf2HmacSha256(std::string_view passphrase, std::span<const std::uint8_t> salt, int rounds,
                      std::span<std::uint8_t> out);
// `ciphertext` has the plaintext's size; false when the cipher failed.
bool aesGcmSeal(std::span<const std::uint8_t, aesKeyBytes> key, std::span<const std::uint8_t> nonce,
                std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> ciphertext,
                std::span<std::uint8_t, gcmTagBytes> tag);
enum class GcmOpening { opened, notAuthentic, failed };
// `plaintext` has the ciphertext's size; it holds the text only when the result is opened.
GcmOpening aesGcmOpen(std::span<const std::uint8_t, aesKeyBytes> key, std::span<const std::uint8_t> nonce,
                      std::span<const std::uint8_t> ciphertext, std::span<const std::uint8_t, gcmTagBytes> tag,
                      std::span<std::uint8_t> plaintext);
std::array<std::uint8_t, 32> hmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);
std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> data);

}  // namespace pellory::platform::crypto
