#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "PlatformKit/keychain/SimKeychain.h"
#include "PlatformKit/testing/SimPlatform.h"
#include "VaultKit/VaultKeychain.h"

namespace pellory {
namespace {

using platform::KeychainStatus;
using platform::SimKeychain;
using Presence = VaultKeychain::Presence;
namespace VC = VaultCrypto;

class VaultKeychainTest : public ::testing::Test {
protected:
    void store(const std::string& data) { sim().add(vault.service(), "envelope", data); }
    SimKeychain& sim() { return platform_.keychain(); }

    platform::testing::SimPlatform platform_;
    VaultKeychain vault{"test.vault"};
};

TEST_F(VaultKeychainTest, DefaultServiceIsFixed) { EXPECT_EQ(VaultKeychain().service(), "com.veskor.pellory.vault"); }

TEST_F(VaultKeychainTest, NothingStored) {
    EXPECT_EQ(vault.load().error(), VaultError{VaultError::Kind::notFound});
    EXPECT_EQ(vault.presence(), (Presence{Presence::Kind::none, ""}));
    EXPECT_EQ(VaultError{VaultError::Kind::notFound}.description(), "There is no vault stored on this computer yet.");
}

TEST_F(VaultKeychainTest, StoredItemsAreJudgedWhenRead) {
    nlohmann::json passphrase = nlohmann::json::parse(VC::encode(*VC::makeEnvelope({}, "pw", 1000)));
    nlohmann::json unprotected = nlohmann::json::parse(VC::encode(*VC::makeUnprotectedEnvelope({})));
    auto with = [](nlohmann::json object, const char* key, nlohmann::json value) {
        object[key] = std::move(value);
        return object.dump();
    };
    const std::pair<std::string, bool> cases[] = {
        {"not json", false},
        {with(passphrase, "version", 2), false},
        {with(passphrase, "iterations", 99'999), false},
        {with(passphrase, "iterations", 20'000'001), false},
        {with(passphrase, "salt", ""), false},
        {with(passphrase, "protection", "none"), false},
        {with(passphrase, "iterations", 100'000), true},
        {with(passphrase, "iterations", 20'000'000), true},
        {unprotected.dump(), true},
    };
    for (const auto& [data, loads] : cases) {
        sim().remove(vault.service(), "envelope");
        store(data);
        const std::string before = sim().items().at(0).data;
        if (loads) {
            EXPECT_TRUE(vault.load().has_value()) << data;
            EXPECT_EQ(vault.presence().kind, Presence::Kind::sealed) << data;
        } else {
            EXPECT_EQ(vault.load().error(), VaultError{VaultError::Kind::unreadable}) << data;
            EXPECT_EQ(vault.presence(),
                      (Presence{Presence::Kind::unreadable, "The stored vault could not be read. It may be damaged."}))
                << data;
        }
        EXPECT_EQ(sim().items().at(0).data, before);
    }
}

// A locked or unreachable keychain says nothing about the vault: it is never "damaged".
TEST_F(VaultKeychainTest, LockedOrUnreachableKeychainIsItsOwnState) {
    store(VC::encode(*VC::makeUnprotectedEnvelope({})));
    const std::pair<KeychainStatus, VaultError::Kind> cases[] = {
        {KeychainStatus::interactionNotAllowed, VaultError::Kind::locked},
        {KeychainStatus::unavailable, VaultError::Kind::unreachable},
    };
    for (const auto& [status, kind] : cases) {
        sim().setFailure(SimKeychain::Operation::copy, status);
        EXPECT_EQ(vault.load().error().kind, kind);
        Presence presence = vault.presence();
        EXPECT_EQ(presence.kind, Presence::Kind::unavailable);
        EXPECT_EQ(presence.message, VaultError{kind}.description());
        sim().setFailure(SimKeychain::Operation::copy, std::nullopt);
    }
    EXPECT_EQ(vault.presence().kind, Presence::Kind::sealed);
}

TEST_F(VaultKeychainTest, SaveAddsThenUpdatesInPlace) {
    VC::Envelope first = *VC::makeUnprotectedEnvelope({});
    ASSERT_TRUE(vault.save(first).has_value());
    VC::Envelope second = *VC::makeEnvelope({}, "pw", 100'000);
    // An update that fails must not fall back to adding a second item.
    sim().failNext(SimKeychain::Operation::update, KeychainStatus::ioError);
    EXPECT_EQ(vault.save(second).error(), (VaultError{VaultError::Kind::keychain, KeychainStatus::ioError}));
    sim().failNext(SimKeychain::Operation::update, KeychainStatus::interactionNotAllowed);
    EXPECT_EQ(vault.save(second).error().kind, VaultError::Kind::locked);
    ASSERT_EQ(sim().items().size(), 1u);
    EXPECT_EQ(sim().items()[0].data, VC::encode(first));

    ASSERT_TRUE(vault.save(second).has_value());
    ASSERT_EQ(sim().items().size(), 1u);
    EXPECT_EQ(sim().items()[0].data, VC::encode(second));
}

TEST_F(VaultKeychainTest, DeleteEverythingTakesTheShortcutToo) {
    EXPECT_TRUE(vault.deleteEverything().has_value());
    ASSERT_TRUE(vault.save(*VC::makeUnprotectedEnvelope({})).has_value());
    ASSERT_TRUE(VaultUnlockShortcut::arm("pw", vault.service()).has_value());
    sim().add("other.service", "envelope", "kept");
    sim().failNext(SimKeychain::Operation::remove, KeychainStatus::interactionNotAllowed);
    EXPECT_EQ(vault.deleteEverything().error().kind, VaultError::Kind::locked);
    EXPECT_TRUE(vault.deleteEverything().has_value());
    EXPECT_FALSE(VaultUnlockShortcut::isArmed(vault.service()));
    ASSERT_EQ(sim().items().size(), 1u);
    EXPECT_EQ(sim().items()[0].service, "other.service");
}

TEST_F(VaultKeychainTest, ShortcutArmsOnceAndTellsWhyItCouldNot) {
    EXPECT_FALSE(VaultUnlockShortcut::isArmed(vault.service()));
    ASSERT_TRUE(VaultUnlockShortcut::arm("first", vault.service()).has_value());
    ASSERT_TRUE(VaultUnlockShortcut::arm("second", vault.service()).has_value());
    ASSERT_EQ(sim().items().size(), 1u);
    EXPECT_EQ(sim().items()[0], (SimKeychain::Item{"test.vault", "vault-key-shortcut", "second"}));

    sim().failNext(SimKeychain::Operation::add, KeychainStatus::interactionNotAllowed);
    EXPECT_EQ(VaultUnlockShortcut::arm("third", vault.service()).error().kind, VaultError::Kind::locked);
    EXPECT_FALSE(VaultUnlockShortcut::isArmed(vault.service()));
    EXPECT_EQ(VaultUnlockShortcut::arm("\xff", vault.service()).error().kind, VaultError::Kind::encodingFailed);
}

TEST_F(VaultKeychainTest, ErrorSentences) {
    EXPECT_EQ(VaultError{VaultError::Kind::locked}.description(), "The keyring is locked. Unlock it and try again.");
    EXPECT_EQ((VaultError{VaultError::Kind::keychain, KeychainStatus::authorizationFailed}.description()),
              "The keyring refused it (4: The keyring refused access to the item).");
    EXPECT_EQ(VaultError{VaultError::Kind::cancelled}.description(), "Cancelled.");
}

}  // namespace
}  // namespace pellory
