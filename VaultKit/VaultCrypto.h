#pragma once
// The vault's sealed container, the envelope, and the cryptography behind it: a 256-bit key
// derived from the passphrase with PBKDF2-HMAC-SHA256, AES-256-GCM boxes (12-byte nonce,
// ciphertext, 16-byte tag) and a verifier that proves a passphrase before the items are read.
// Every function is pure and safe from any thread. Key bytes live only in Key, which wipes them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "CoreKit/foundation/DecodingError.h"
#include "VaultKit/VaultItem.h"

namespace pellory::VaultCrypto {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::int64_t iterations = 3'000'000;
inline constexpr std::size_t saltBytes = 16;
inline constexpr std::int64_t currentVersion = 1;
inline constexpr std::int64_t minimumIterations = 100'000;
inline constexpr std::int64_t maximumIterations = 20'000'000;
inline constexpr std::size_t nonceBytes = 12;
inline constexpr std::size_t tagBytes = 16;

// The proof text sealed into every passphrase envelope; stored envelopes depend on it never
// changing.
std::string_view verifierPlaintext();

enum class Protection { passphrase, unprotected };
std::string_view rawValue(Protection protection);

struct Failure {
    enum class Kind { wrongPassphrase, corrupt, derivationFailed, locked, randomUnavailable, encodingFailed };
    Kind kind;

    std::string_view description() const;
    friend bool operator==(const Failure&, const Failure&) = default;
};

inline constexpr Failure wrongPassphrase{Failure::Kind::wrongPassphrase};
inline constexpr Failure corrupt{Failure::Kind::corrupt};
inline constexpr Failure derivationFailed{Failure::Kind::derivationFailed};
inline constexpr Failure locked{Failure::Kind::locked};
inline constexpr Failure randomUnavailable{Failure::Kind::randomUnavailable};
inline constexpr Failure encodingFailed{Failure::Kind::encodingFailed};

// A 256-bit symmetric key. Its bytes are wiped when it is destroyed, moved from or assigned
// over; it has no text form, so it cannot reach a log.
class Key {
public:
    static constexpr std::size_t size = 32;

    Key();
    ~Key();
    Key(const Key& other);
    Key(Key&& other) noexcept;
    Key& operator=(const Key& other);
    Key& operator=(Key&& other) noexcept;

    std::span<const std::uint8_t, size> bytes() const { return bytes_; }
    std::span<std::uint8_t, size> mutableBytes() { return bytes_; }

private:
    std::array<std::uint8_t, size> bytes_{};
};

struct Envelope {
    std::int64_t version = currentVersion;
    Bytes salt;
    std::int64_t iterations = 0;
    Bytes verifier;
    Bytes payload;
    Protection protection = Protection::passphrase;
};

// The envelope's JSON object; Base64 for the byte members.
std::string encode(const Envelope& envelope);
std::expected<Envelope, DecodingError> decodeEnvelope(std::string_view json);

// The decoded payload. Records of a kind this program does not know are kept as their JSON
// text, so that writing the vault back loses nothing a newer program stored.
struct Records {
    std::vector<VaultItem> items;
    std::vector<std::string> kept;
};

// The items (then any kept records) as one compact JSON array.
std::expected<std::string, Failure> encodePayload(const std::vector<VaultItem>& items,
                                                  const std::vector<std::string>& kept = {});
// Any record that is not a well-formed item of a known kind, nor an object of an unknown kind,
// makes the whole payload corrupt.
std::expected<Records, Failure> decodePayload(std::string_view json);

std::expected<Bytes, Failure> randomSalt();
std::expected<Key, Failure> deriveKey(std::string_view passphrase, std::span<const std::uint8_t> salt,
                                      std::int64_t iterations);
std::expected<Bytes, Failure> seal(std::span<const std::uint8_t> plaintext, const Key& key);
std::expected<Bytes, Failure> open(std::span<const std::uint8_t> box, const Key& key);

struct Sealed {
    Envelope envelope;
    Key key;
};

std::expected<Sealed, Failure> seal(const std::vector<VaultItem>& items, std::string_view passphrase,
                                    std::int64_t rounds);
std::expected<Envelope, Failure> makeEnvelope(const std::vector<VaultItem>& items, std::string_view passphrase,
                                              std::int64_t rounds);
std::expected<Envelope, Failure> makeUnprotectedEnvelope(const std::vector<VaultItem>& items,
                                                         const std::vector<std::string>& kept = {});
std::expected<Key, Failure> unlock(const Envelope& envelope, std::string_view passphrase);
std::expected<Records, Failure> items(const Envelope& envelope, const Key& key);
std::expected<Records, Failure> unprotectedItems(const Envelope& envelope);
std::expected<Envelope, Failure> reseal(const std::vector<VaultItem>& items, const Envelope& envelope, const Key& key,
                                        const std::vector<std::string>& kept = {});
// A passphrase envelope around any payload (backups).
std::expected<Envelope, Failure> sealed(std::span<const std::uint8_t> payload, std::string_view passphrase,
                                        std::int64_t rounds);
std::expected<Bytes, Failure> opened(const Envelope& envelope, std::string_view passphrase);

// Fills `out` from the system's secure generator; false when it fails. Tests put a failing one
// in its place; nullptr restores the system's. Returns the previous one.
using RandomSource = bool (*)(std::span<std::uint8_t> out);
RandomSource setRandomSource(RandomSource source);

}  // namespace pellory::VaultCrypto
