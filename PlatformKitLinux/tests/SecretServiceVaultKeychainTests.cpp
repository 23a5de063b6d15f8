// The vault's keychain storage end to end over the Secret Service backend and a real keyring
// daemon: only inside the private session of run-secret-service-tests.sh, never against the
// keyring of whoever runs the tests.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "PlatformKit/keychain/Keychain.h"
#include "PlatformKit/testing/ActingAsWorker.h"
#include "PlatformKitLinux/keychain/SecretServiceKeychain.h"
#include "VaultKit/VaultCrypto.h"
#include "VaultKit/VaultKeychain.h"

namespace pellory {
namespace {

using Presence = VaultKeychain::Presence;

VaultCrypto::Envelope sealedOf(const std::string& secret) {
    VaultItem item{.id = platform::UUID::random(),
                   .kind = VaultKind::apiKey,
                   .title = "Deploy key",
                   .values = {{"key", secret}},
                   .updated = {}};
    auto envelope = VaultCrypto::makeEnvelope({item}, "correct horse battery", VaultCrypto::minimumIterations);
    EXPECT_TRUE(envelope.has_value());
    return *envelope;
}

class SecretServiceVaultKeychainTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("PELLORY_PRIVATE_SECRET_SERVICE") == nullptr)
            GTEST_SKIP() << "Needs the private Secret Service of run-secret-service-tests.sh; the user's own "
                            "keyring is never touched.";
        platform::installKeychain(std::make_shared<platform::SecretServiceKeychain>());
        installed_ = true;
        if (const auto presence = vault_.presence(); presence.kind == Presence::Kind::unavailable)
            GTEST_SKIP() << "No Secret Service could be reached: " << presence.message;
    }
    void TearDown() override {
        if (!installed_) return;
        (void)vault_.deleteEverything();
        platform::installKeychain(nullptr);
    }

    // The keychain is called as the vault's workers call it.
    platform::testing::ActingAsWorker worker_;
    VaultKeychain vault_{std::string("com.veskor.pellory.tests.vault.") +
                         ::testing::UnitTest::GetInstance()->current_test_info()->name()};
    bool installed_ = false;
};

TEST_F(SecretServiceVaultKeychainTest, StoresReadsBackReplacesAndDeletesTheEnvelopeAndItsShortcut) {
    EXPECT_EQ(vault_.presence(), (Presence{Presence::Kind::none, {}}));
    EXPECT_EQ(vault_.load(), std::unexpected(VaultError{VaultError::Kind::notFound}));

    const auto first = sealedOf("sk-first");
    ASSERT_TRUE(vault_.save(first).has_value());
    EXPECT_EQ(vault_.presence(), (Presence{Presence::Kind::sealed, {}}));
    auto loaded = vault_.load();
    ASSERT_TRUE(loaded.has_value()) << loaded.error().description();
    EXPECT_EQ(VaultCrypto::encode(*loaded), VaultCrypto::encode(first));

    // A second save replaces the one item in place.
    const auto second = sealedOf("sk-second");
    ASSERT_TRUE(vault_.save(second).has_value());
    loaded = vault_.load();
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(VaultCrypto::encode(*loaded), VaultCrypto::encode(second));

    ASSERT_TRUE(VaultUnlockShortcut::arm("correct horse battery", vault_.service()).has_value());
    EXPECT_TRUE(VaultUnlockShortcut::isArmed(vault_.service()));

    ASSERT_TRUE(vault_.deleteEverything().has_value());
    EXPECT_EQ(vault_.presence(), (Presence{Presence::Kind::none, {}}));
    EXPECT_FALSE(VaultUnlockShortcut::isArmed(vault_.service()));
    // Deleting what is not there is no failure.
    EXPECT_TRUE(vault_.deleteEverything().has_value());
}

// Runs in a session of its own: the keyring stays locked once this test locked it.
TEST_F(SecretServiceVaultKeychainTest, ALockedKeyringLeavesTheVaultUnavailableNeverDamaged) {
    const auto envelope = sealedOf("sk-kept");
    ASSERT_TRUE(vault_.save(envelope).has_value());

    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
    ASSERT_NE(service, nullptr) << (error ? error->message : "no service");
    GList* collections = secret_service_get_collections(service);
    const int locked = secret_service_lock_sync(service, collections, nullptr, nullptr, &error);
    g_list_free_full(collections, g_object_unref);
    g_object_unref(service);
    ASSERT_GT(locked, 0) << (error ? error->message : "nothing locked");

    const VaultError lockedError{VaultError::Kind::locked};
    EXPECT_EQ(vault_.presence(), (Presence{Presence::Kind::unavailable, lockedError.description()}));
    EXPECT_EQ(vault_.load(), std::unexpected(lockedError));
    EXPECT_EQ(vault_.save(sealedOf("sk-other")), std::unexpected(lockedError));
    EXPECT_EQ(vault_.deleteEverything(), std::unexpected(lockedError));
}

}  // namespace
}  // namespace pellory
