#include "VaultKit/VaultCrypto.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <memory>

#include "CoreKit/foundation/JSONCoding.h"
#include "PlatformKit/crypto/Crypto.h"

namespace pellory::VaultCrypto {
namespace {

constexpr std::string_view base64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t chunk = std::uint32_t(bytes[i]) << 16;
        if (i + 1 < bytes.size()) chunk |= std::uint32_t(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) chunk |= bytes[i + 2];
        out += base64Alphabet[(chunk >> 18) & 63];
        out += base64Alphabet[(chunk >> 12) & 63];
        out += i + 1 < bytes.size() ? base64Alphabet[(chunk >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? base64Alphabet[chunk & 63] : '=';
    }
    return out;
}

// Standard alphabet with padding, nothing else.
std::optional<Bytes> fromBase64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    Bytes out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        std::uint32_t chunk = 0;
        int padding = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            char c = text[i + j];
            if (c == '=') {
                // Padding only in the last two places of the last group.
                if (i + 4 != text.size() || j < 2) return std::nullopt;
                ++padding;
                chunk <<= 6;
                continue;
            }
            if (padding > 0) return std::nullopt;
            std::size_t value = base64Alphabet.find(c);
            if (value == std::string_view::npos) return std::nullopt;
            chunk = (chunk << 6) | std::uint32_t(value);
        }
        out.push_back(std::uint8_t(chunk >> 16));
        if (padding < 2) out.push_back(std::uint8_t(chunk >> 8));
        if (padding < 1) out.push_back(std::uint8_t(chunk));
    }
    return out;
}

bool systemRandom(std::span<std::uint8_t> out) { return platform::crypto::randomBytes(out); }

std::atomic<RandomSource> randomSource{nullptr};

bool drawRandom(std::span<std::uint8_t> out) {
    RandomSource source = randomSource.load();
    return source != nullptr ? source(out) : systemRandom(out);
}

std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Clears a plaintext copy of the vault before its memory goes back to the allocator.
void wipe(std::string& text) {
    platform::crypto::wipe(text.data(), text.size());
    text.clear();
}
void wipe(Bytes& bytes) {
    platform::crypto::wipe(bytes.data(), bytes.size());
    bytes.clear();
}

std::expected<Envelope, Failure> passphraseEnvelope(std::span<const std::uint8_t> payload, std::string_view passphrase,
                                                    std::int64_t rounds, Key* keyOut) {
    auto salt = randomSalt();
    if (!salt) return std::unexpected(salt.error());
    auto key = deriveKey(passphrase, *salt, rounds);
    if (!key) return std::unexpected(key.error());
    auto verifier = seal(bytesOf(verifierPlaintext()), *key);
    if (!verifier) return std::unexpected(verifier.error());
    auto box = seal(payload, *key);
    if (!box) return std::unexpected(box.error());
    if (keyOut != nullptr) *keyOut = std::move(*key);
    return Envelope{currentVersion,       std::move(*salt), rounds,
                    std::move(*verifier), std::move(*box),  Protection::passphrase};
}

}  // namespace

std::string_view verifierPlaintext() { return "pellory-vault-ok"; }

std::string_view rawValue(Protection protection) {
    return protection == Protection::passphrase ? "passphrase" : "unprotected";
}

std::string_view Failure::description() const {
    switch (kind) {
    case Kind::wrongPassphrase: return "That passphrase does not open this vault.";
    case Kind::corrupt: return "The stored vault could not be read. It may be damaged.";
    case Kind::derivationFailed: return "This computer could not derive a key from that passphrase.";
    case Kind::locked: return "The vault is locked. Unlock it and try again.";
    case Kind::randomUnavailable: return "The system's secure random generator failed, so nothing was sealed.";
    case Kind::encodingFailed: return "The vault could not be written.";
    }
    return "The vault could not be written.";
}

Key::Key() = default;
Key::~Key() { platform::crypto::wipe(bytes_.data(), bytes_.size()); }
Key::Key(const Key& other) : bytes_(other.bytes_) {}
Key::Key(Key&& other) noexcept : bytes_(other.bytes_) {
    platform::crypto::wipe(other.bytes_.data(), other.bytes_.size());
}
Key& Key::operator=(const Key& other) {
    bytes_ = other.bytes_;
    return *this;
}
Key& Key::operator=(Key&& other) noexcept {
    if (this != &other) {
        bytes_ = other.bytes_;
        platform::crypto::wipe(other.bytes_.data(), other.bytes_.size());
    }
    return *this;
}

std::string encode(const Envelope& envelope) {
    nlohmann::json object{{"version", envelope.version},         {"salt", base64(envelope.salt)},
                          {"iterations", envelope.iterations},   {"verifier", base64(envelope.verifier)},
                          {"payload", base64(envelope.payload)}, {"protection", rawValue(envelope.protection)}};
    return object.dump();
}

std::expected<Envelope, DecodingError> decodeEnvelope(std::string_view text) {
    nlohmann::json object = nlohmann::json::parse(text, nullptr, false);
    if (object.is_discarded()) return std::unexpected(DecodingError::corrupted("The envelope is not JSON."));
    if (!object.is_object()) return std::unexpected(DecodingError::wrongType("the envelope", "an object"));
    Envelope envelope;
    auto version = json::integer(object, "version");
    if (!version) return std::unexpected(version.error());
    auto rounds = json::integer(object, "iterations");
    if (!rounds) return std::unexpected(rounds.error());
    envelope.version = *version;
    envelope.iterations = *rounds;
    for (auto [key, target] : {std::pair{"salt", &envelope.salt}, std::pair{"verifier", &envelope.verifier},
                               std::pair{"payload", &envelope.payload}}) {
        auto text = json::string(object, key);
        if (!text) return std::unexpected(text.error());
        auto bytes = fromBase64(*text);
        if (!bytes) return std::unexpected(DecodingError::corrupted(std::string("The \"") + key + "\" is not Base64."));
        *target = std::move(*bytes);
    }
    if (const nlohmann::json* protection = json::optionalMember(object, "protection")) {
        if (*protection == "passphrase")
            envelope.protection = Protection::passphrase;
        else if (*protection == "unprotected")
            envelope.protection = Protection::unprotected;
        else
            return std::unexpected(DecodingError::corrupted("The \"protection\" names no protection."));
    }
    return envelope;
}

std::expected<std::string, Failure> encodePayload(const std::vector<VaultItem>& items,
                                                  const std::vector<std::string>& kept) {
    try {
        std::string out = "[";
        for (const VaultItem& item : items) {
            if (out.size() > 1) out += ',';
            out += toJSON(item).dump();
        }
        for (const std::string& record : kept) {
            if (out.size() > 1) out += ',';
            out += record;
        }
        out += ']';
        return out;
    } catch (const nlohmann::json::exception&) {
        // Text that is not UTF-8 has no JSON form.
        return std::unexpected(encodingFailed);
    }
}

std::expected<Records, Failure> decodePayload(std::string_view text) {
    nlohmann::ordered_json array = nlohmann::ordered_json::parse(text, nullptr, false);
    if (array.is_discarded() || !array.is_array()) return std::unexpected(corrupt);
    Records records;
    for (const auto& record : array) {
        if (auto item = vaultItem(record)) {
            records.items.push_back(std::move(*item));
            continue;
        }
        auto kind = record.is_object() ? record.find("kind") : record.end();
        if (kind != record.end() && kind->is_string() && !vaultKind(kind->get<std::string>())) {
            records.kept.push_back(record.dump());
            continue;
        }
        return std::unexpected(corrupt);
    }
    return records;
}

std::expected<Bytes, Failure> randomSalt() {
    Bytes salt(saltBytes);
    if (!drawRandom(salt)) return std::unexpected(randomUnavailable);
    return salt;
}

std::expected<Key, Failure> deriveKey(std::string_view passphrase, std::span<const std::uint8_t> salt,
                                      std::int64_t rounds) {
    if (rounds < 1 || rounds > maximumIterations) return std::unexpected(corrupt);
    Key key;
    // The key's own storage is the derivation's output, so the bytes exist nowhere else.
    if (!platform::crypto::pbkdf2HmacSha256(passphrase, salt, static_cast<int>(rounds), key.mutableBytes()))
        return std::unexpected(derivationFailed);
    return key;
}

std::expected<Bytes, Failure> seal(std::span<const std::uint8_t> plaintext, const Key& key) {
    Bytes box(nonceBytes + plaintext.size() + tagBytes);
    if (!drawRandom(std::span(box).first(nonceBytes))) return std::unexpected(randomUnavailable);
    const std::span<std::uint8_t> all(box);
    if (!platform::crypto::aesGcmSeal(key.bytes(), all.first(nonceBytes), plaintext,
                                      all.subspan(nonceBytes, plaintext.size()),
                                      all.last<platform::crypto::gcmTagBytes>()))
        return std::unexpected(corrupt);
    return box;
}

std::expected<Bytes, Failure> open(std::span<const std::uint8_t> box, const Key& key) {
    if (box.size() < nonceBytes + tagBytes) return std::unexpected(corrupt);
    std::size_t size = box.size() - nonceBytes - tagBytes;
    Bytes plaintext(size);
    switch (platform::crypto::aesGcmOpen(key.bytes(), box.first(nonceBytes), box.subspan(nonceBytes, size),
                                         box.last<platform::crypto::gcmTagBytes>(), plaintext)) {
    case platform::crypto::GcmOpening::opened: return plaintext;
    case platform::crypto::GcmOpening::notAuthentic: wipe(plaintext); return std::unexpected(wrongPassphrase);
    case platform::crypto::GcmOpening::failed: break;
    }
    wipe(plaintext);
    return std::unexpected(corrupt);
}

std::expected<Sealed, Failure> seal(const std::vector<VaultItem>& list, std::string_view passphrase,
                                    std::int64_t rounds) {
    auto payload = encodePayload(list);
    if (!payload) return std::unexpected(payload.error());
    Key key;
    auto envelope = passphraseEnvelope(bytesOf(*payload), passphrase, rounds, &key);
    wipe(*payload);
    if (!envelope) return std::unexpected(envelope.error());
    return Sealed{std::move(*envelope), std::move(key)};
}

std::expected<Envelope, Failure> makeEnvelope(const std::vector<VaultItem>& list, std::string_view passphrase,
                                              std::int64_t rounds) {
    auto made = seal(list, passphrase, rounds);
    if (!made) return std::unexpected(made.error());
    return std::move(made->envelope);
}

std::expected<Envelope, Failure> makeUnprotectedEnvelope(const std::vector<VaultItem>& list,
                                                         const std::vector<std::string>& kept) {
    auto payload = encodePayload(list, kept);
    if (!payload) return std::unexpected(corrupt);
    auto bytes = bytesOf(*payload);
    return Envelope{currentVersion, {}, 0, {}, Bytes(bytes.begin(), bytes.end()), Protection::unprotected};
}

std::expected<Key, Failure> unlock(const Envelope& envelope, std::string_view passphrase) {
    if (envelope.protection == Protection::unprotected) return std::unexpected(corrupt);
    auto key = deriveKey(passphrase, envelope.salt, envelope.iterations);
    if (!key) return std::unexpected(key.error());
    auto proof = open(envelope.verifier, *key);
    if (!proof) return std::unexpected(proof.error());
    auto expected = bytesOf(verifierPlaintext());
    if (!std::equal(proof->begin(), proof->end(), expected.begin(), expected.end()))
        return std::unexpected(wrongPassphrase);
    return key;
}

std::expected<Records, Failure> items(const Envelope& envelope, const Key& key) {
    auto plaintext = open(envelope.payload, key);
    if (!plaintext) return std::unexpected(corrupt);
    auto records = decodePayload({reinterpret_cast<const char*>(plaintext->data()), plaintext->size()});
    wipe(*plaintext);
    return records;
}

std::expected<Records, Failure> unprotectedItems(const Envelope& envelope) {
    if (envelope.protection == Protection::passphrase) return std::unexpected(wrongPassphrase);
    return decodePayload({reinterpret_cast<const char*>(envelope.payload.data()), envelope.payload.size()});
}

std::expected<Envelope, Failure> reseal(const std::vector<VaultItem>& list, const Envelope& envelope, const Key& key,
                                        const std::vector<std::string>& kept) {
    auto payload = encodePayload(list, kept);
    if (!payload) return std::unexpected(payload.error());
    auto box = seal(bytesOf(*payload), key);
    wipe(*payload);
    if (!box) return std::unexpected(box.error());
    Envelope copy = envelope;
    copy.payload = std::move(*box);
    return copy;
}

std::expected<Envelope, Failure> sealed(std::span<const std::uint8_t> payload, std::string_view passphrase,
                                        std::int64_t rounds) {
    return passphraseEnvelope(payload, passphrase, rounds, nullptr);
}

std::expected<Bytes, Failure> opened(const Envelope& envelope, std::string_view passphrase) {
    auto key = unlock(envelope, passphrase);
    if (!key) return std::unexpected(key.error());
    auto plaintext = open(envelope.payload, *key);
    if (!plaintext) return std::unexpected(corrupt);
    return plaintext;
}

RandomSource setRandomSource(RandomSource source) { return randomSource.exchange(source); }

}  // namespace pellory::VaultCrypto
