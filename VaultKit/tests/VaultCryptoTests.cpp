#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstring>

#include "PlatformKit/foundation/Date.h"
#include "VaultKit/VaultCrypto.h"

namespace pellory {
namespace {

namespace VC = VaultCrypto;
using VC::Bytes;

constexpr std::int64_t fastRounds = 1000;

Bytes hex(std::string_view text) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(std::uint8_t(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    return out;
}

Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

VC::Key keyOf(const Bytes& raw) {
    VC::Key key;
    std::memcpy(key.mutableBytes().data(), raw.data(), VC::Key::size);
    return key;
}

// Fixed bytes for the nonce of a known-answer test.
Bytes nextRandom;
bool fixedRandom(std::span<std::uint8_t> out) {
    std::memcpy(out.data(), nextRandom.data(), out.size());
    return true;
}
bool failingRandom(std::span<std::uint8_t>) { return false; }

struct RandomSourceScope {
    explicit RandomSourceScope(VC::RandomSource source) : previous(VC::setRandomSource(source)) {}
    ~RandomSourceScope() { VC::setRandomSource(previous); }
    VC::RandomSource previous;
};

std::vector<VaultItem> sampleItems() {
    return {VaultItem{platform::UUID::random(),
                      VaultKind::card,
                      "Travel",
                      {{"number", "4111 1111 1111 1111"}},
                      platform::dates::fromSecondsSince2001(12.25)},
            VaultItem{platform::UUID::random(), VaultKind::apiKey, "", {{"key", "sk-123"}}, {}}};
}

TEST(VaultCryptoTest, DerivationMatchesKnownAnswers) {
    struct Case {
        std::string passphrase, salt;
        std::int64_t rounds;
        std::string expected;  // the first 32 bytes of the published 64
    };
    const Case cases[] = {
        {"passwd", "salt", 1, "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"},
        {"Password", "NaCl", 80000, "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"},
    };
    for (const auto& c : cases) {
        auto key = VC::deriveKey(c.passphrase, bytes(c.salt), c.rounds);
        ASSERT_TRUE(key.has_value());
        EXPECT_EQ(Bytes(key->bytes().begin(), key->bytes().end()), hex(c.expected)) << c.passphrase;
    }
}

TEST(VaultCryptoTest, DerivationBounds) {
    EXPECT_EQ(VC::deriveKey("p", bytes("salt"), 0).error(), VC::corrupt);
    EXPECT_EQ(VC::deriveKey("p", bytes("salt"), VC::maximumIterations + 1).error(), VC::corrupt);
}

TEST(VaultCryptoTest, GcmMatchesKnownAnswers) {
    struct Case {
        std::string key, nonce, plaintext, box;  // box: nonce, ciphertext, tag
    };
    const Case cases[] = {
        {std::string(64, '0'), std::string(24, '0'), "", std::string(24, '0') + "530f8afbc74536b9a963b4f1c4cb738b"},
        {std::string(64, '0'), std::string(24, '0'), std::string(32, '0'),
         std::string(24, '0') + "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"},
        {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
         "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de"
         "657ba637b391aafd255",
         "cafebabefacedbaddecaf888"
         "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7"
         "a0abcc9f662898015ad"
         "b094dac5d93471bdec1a502270e3cc6c"},
    };
    for (const auto& c : cases) {
        VC::Key key = keyOf(hex(c.key));
        nextRandom = hex(c.nonce);
        {
            RandomSourceScope fixed(fixedRandom);
            EXPECT_EQ(VC::seal(hex(c.plaintext), key), hex(c.box));
        }
        EXPECT_EQ(VC::open(hex(c.box), key), hex(c.plaintext));
        Bytes tampered = hex(c.box);
        tampered.back() ^= 1;
        EXPECT_EQ(VC::open(tampered, key).error(), VC::wrongPassphrase);
    }
    EXPECT_EQ(VC::open(Bytes(27), keyOf(Bytes(32))).error(), VC::corrupt);
}

TEST(VaultCryptoTest, AFailingRandomSourceSealsNothing) {
    RandomSourceScope failing(failingRandom);
    EXPECT_EQ(VC::randomSalt().error(), VC::randomUnavailable);
    EXPECT_EQ(VC::seal(bytes("x"), VC::Key()).error(), VC::randomUnavailable);
    EXPECT_EQ(VC::makeEnvelope({}, "p", fastRounds).error(), VC::randomUnavailable);
    EXPECT_FALSE(VC::sealed(bytes("x"), "p", fastRounds).has_value());
}

TEST(VaultCryptoTest, PassphraseEnvelopeRoundTrip) {
    auto empty = VC::makeEnvelope({}, "correct horse", VC::iterations);
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->salt.size(), 16u);
    EXPECT_EQ(empty->verifier.size(), 44u);
    EXPECT_EQ(empty->iterations, VC::iterations);
    EXPECT_EQ(empty->payload.size(), 30u);

    auto items = sampleItems();
    auto sealed = VC::seal(items, "correct horse", fastRounds);
    ASSERT_TRUE(sealed.has_value());
    auto decoded = VC::decodeEnvelope(VC::encode(sealed->envelope));
    ASSERT_TRUE(decoded.has_value());
    auto key = VC::unlock(*decoded, "correct horse");
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(VC::items(*decoded, *key)->items, items);
    EXPECT_EQ(VC::unlock(*decoded, "Correct horse").error(), VC::wrongPassphrase);

    auto other = VC::makeEnvelope(items, "correct horse", fastRounds);
    EXPECT_NE(other->salt, sealed->envelope.salt);
    EXPECT_NE(other->verifier, sealed->envelope.verifier);
    EXPECT_NE(other->payload, sealed->envelope.payload);
    EXPECT_TRUE(VC::unlock(*other, "correct horse").has_value());

    auto resealed = VC::reseal({}, sealed->envelope, sealed->key);
    EXPECT_EQ(resealed->salt, sealed->envelope.salt);
    EXPECT_EQ(resealed->iterations, sealed->envelope.iterations);
    EXPECT_EQ(resealed->verifier, sealed->envelope.verifier);
    EXPECT_TRUE(VC::items(*resealed, sealed->key)->items.empty());

    auto backup = VC::sealed(bytes("secrets"), "pw", fastRounds);
    EXPECT_EQ(VC::opened(*backup, "pw"), bytes("secrets"));
    EXPECT_EQ(VC::opened(*backup, "wrong").error(), VC::wrongPassphrase);
}

TEST(VaultCryptoTest, UnprotectedEnvelopes) {
    auto items = sampleItems();
    auto envelope = VC::makeUnprotectedEnvelope(items);
    ASSERT_TRUE(envelope.has_value());
    EXPECT_TRUE(envelope->salt.empty());
    EXPECT_EQ(envelope->iterations, 0);
    EXPECT_EQ(VC::unprotectedItems(*envelope)->items, items);
    EXPECT_EQ(VC::unlock(*envelope, "anything").error(), VC::corrupt);
    auto sealed = VC::makeEnvelope(items, "p", fastRounds);
    EXPECT_EQ(VC::unprotectedItems(*sealed).error(), VC::wrongPassphrase);
}

// Damage of every kind gives its failure and leaves the caller's envelope as it was.
TEST(VaultCryptoTest, DamagedEnvelopesGiveTheirFailure) {
    auto sealed = VC::seal(sampleItems(), "pw", fastRounds);
    ASSERT_TRUE(sealed.has_value());
    const std::string stored = VC::encode(sealed->envelope);
    struct Case {
        const char* name;
        void (*damage)(VC::Envelope&);
        VC::Failure unlockFailure;  // or success when the verifier is intact
        bool unlocks;
        VC::Failure itemsFailure;
    };
    const Case cases[] = {
        {"payload shortened", [](VC::Envelope& e) { e.payload.resize(27); }, VC::corrupt, true, VC::corrupt},
        {"payload flipped", [](VC::Envelope& e) { e.payload[20] ^= 0x40; }, VC::corrupt, true, VC::corrupt},
        {"verifier flipped", [](VC::Envelope& e) { e.verifier[30] ^= 1; }, VC::wrongPassphrase, false, VC::corrupt},
        {"verifier short", [](VC::Envelope& e) { e.verifier.resize(10); }, VC::corrupt, false, VC::corrupt},
        {"salt changed", [](VC::Envelope& e) { e.salt[0] ^= 1; }, VC::wrongPassphrase, false, VC::corrupt},
    };
    for (const auto& c : cases) {
        VC::Envelope envelope = *VC::decodeEnvelope(stored);
        c.damage(envelope);
        const std::string before = VC::encode(envelope);
        auto key = VC::unlock(envelope, "pw");
        if (c.unlocks) {
            ASSERT_TRUE(key.has_value()) << c.name;
            EXPECT_EQ(VC::items(envelope, *key).error(), c.itemsFailure) << c.name;
        } else {
            EXPECT_EQ(key.error(), c.unlockFailure) << c.name;
        }
        EXPECT_EQ(VC::encode(envelope), before) << c.name;
    }
}

TEST(VaultCryptoTest, EnvelopeJSON) {
    auto envelope = VC::makeEnvelope({}, "pw", fastRounds);
    nlohmann::json object = nlohmann::json::parse(VC::encode(*envelope));
    EXPECT_EQ(object["salt"].get<std::string>().size(), 24u);
    EXPECT_EQ(object["verifier"].get<std::string>().size(), 60u);
    EXPECT_EQ(object["protection"], "passphrase");
    EXPECT_EQ(object["version"], 1);

    object.erase("protection");
    EXPECT_EQ(VC::decodeEnvelope(object.dump())->protection, VC::Protection::passphrase);
    object["protection"] = "unprotected";
    EXPECT_EQ(VC::decodeEnvelope(object.dump())->protection, VC::Protection::unprotected);

    const std::pair<const char*, nlohmann::json> refused[] = {
        {"protection", "Passphrase"}, {"salt", "not base64!"}, {"salt", "QUJD="}, {"payload", 5}, {"version", 1.5},
        {"iterations", "9"},          {"verifier", nullptr},
    };
    for (const auto& [key, value] : refused) {
        nlohmann::json broken = object;
        broken[key] = value;
        EXPECT_FALSE(VC::decodeEnvelope(broken.dump()).has_value()) << key << " " << value.dump();
    }
    for (const char* key : {"version", "salt", "iterations", "verifier", "payload"}) {
        nlohmann::json broken = object;
        broken.erase(key);
        EXPECT_FALSE(VC::decodeEnvelope(broken.dump()).has_value()) << key;
    }
    EXPECT_FALSE(VC::decodeEnvelope("[1]").has_value());
    EXPECT_FALSE(VC::decodeEnvelope("{").has_value());
}

TEST(VaultCryptoTest, RecordsOfUnknownKindAreKeptVerbatim) {
    const std::string foreign =
        R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","kind":"passport","values":{"z":1,"a":[true]}})";
    auto items = sampleItems();
    auto payload = VC::encodePayload(items, {foreign});
    ASSERT_TRUE(payload.has_value());
    auto records = VC::decodePayload(*payload);
    ASSERT_TRUE(records.has_value());
    EXPECT_EQ(records->items, items);
    EXPECT_EQ(records->kept, std::vector<std::string>{foreign});
    EXPECT_EQ(VC::encodePayload(records->items, records->kept), payload);

    // Anything else that is not an item still makes the payload unreadable.
    for (const char* broken : {R"([{"kind":"card"}])", R"([1])", R"([{"kind":7}])", R"({})", "[", R"([{}])"})
        EXPECT_EQ(VC::decodePayload(broken).error(), VC::corrupt) << broken;
}

TEST(VaultCryptoTest, TextThatIsNotUtf8CannotBeSealed) {
    VaultItem item{platform::UUID::random(), VaultKind::card, "\xff", {}, {}};
    EXPECT_EQ(VC::makeEnvelope({item}, "pw", fastRounds).error(), VC::encodingFailed);
    EXPECT_EQ(VC::makeUnprotectedEnvelope({item}).error(), VC::corrupt);
}

TEST(VaultCryptoTest, KeysAreWipedWhenMovedFrom) {
    VC::Key key = keyOf(Bytes(32, 0xAB));
    VC::Key moved = std::move(key);
    EXPECT_EQ(Bytes(key.bytes().begin(), key.bytes().end()), Bytes(32, 0));  // NOLINT: checking the moved-from state
    EXPECT_EQ(Bytes(moved.bytes().begin(), moved.bytes().end()), Bytes(32, 0xAB));
}

TEST(VaultCryptoTest, FailureSentences) {
    EXPECT_EQ(VC::wrongPassphrase.description(), "That passphrase does not open this vault.");
    EXPECT_EQ(VC::corrupt.description(), "The stored vault could not be read. It may be damaged.");
    EXPECT_EQ(VC::locked.description(), "The vault is locked. Unlock it and try again.");
}

}  // namespace
}  // namespace pellory
