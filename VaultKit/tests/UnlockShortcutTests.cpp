// Unlocking through the shortcut, gated by owner authentication: the sim keychain holds the
// passphrase and the sim authentication answers as scripted.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

#include "PlatformKit/auth/SimOwnerAuthentication.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/keychain/SimKeychain.h"
#include "PlatformKit/testing/ManualWork.h"
#include "PlatformKit/testing/SimPlatform.h"
#include "VaultKit/OwnerAuthenticationProbe.h"
#include "VaultKit/Vault.h"

namespace pellory {
namespace {

using platform::KeychainStatus;
using platform::OwnerAuthenticationResult;
using platform::SimKeychain;
using platform::SimOwnerAuthentication;
namespace VC = VaultCrypto;

class UnlockShortcutTest : public ::testing::Test {
protected:
    std::shared_ptr<Vault> makeVault(bool withAuthentication = true) {
        Vault::Options options;
        options.rounds = VC::minimumIterations;
        if (withAuthentication) options.authentication = authentication_;
        return Vault::make(VaultKeychain(service), options);
    }

    template <class Start>
    Vault::Result finish(Start start) {
        std::optional<Vault::Result> result;
        start([&](Vault::Result r) { result = std::move(r); });
        do work_.runAll();
        while (loop_.runUntilIdle() > 0 || work_.pending() > 0);
        EXPECT_TRUE(result.has_value());
        return result.value_or(Vault::Result{});
    }

    // A locked vault holding one item, its shortcut armed with `pw`.
    std::shared_ptr<Vault> armedVault(bool withAuthentication = true) {
        auto v = makeVault(withAuthentication);
        EXPECT_TRUE(finish([&](auto done) { v->create("pw", done); }).has_value());
        EXPECT_TRUE(
            finish([&](auto done) {
                v->save(VaultItem{platform::UUID::random(), VaultKind::apiKey, "key", {{"key", "sk"}}, {}}, done);
            }).has_value());
        EXPECT_TRUE(finish([&](auto done) { v->armUnlockShortcut("pw", done); }).has_value());
        v->lock();
        return v;
    }

    SimKeychain& keychain() { return platform_.keychain(); }

    const std::string service = "test.vault";
    platform::testing::SimPlatform platform_;
    platform::ManualMainLoop loop_;
    platform::testing::ManualWork work_;
    std::shared_ptr<SimOwnerAuthentication> authentication_ = std::make_shared<SimOwnerAuthentication>();
};

VaultStoreError authenticationError(std::string message) {
    return {VaultError{VaultError::Kind::authentication, {}, std::move(message)}};
}

TEST_F(UnlockShortcutTest, UnlocksOnlyAfterTheOwnerAuthenticates) {
    struct Case {
        const char* name;
        std::optional<OwnerAuthenticationResult> answer;  // none: the authentication is unavailable
        Vault::Result expected;
        std::string description;
    };
    const std::string unavailable = "No owner authentication is available: this computer has no PAM service.";
    const std::vector<Case> cases = {
        {"success", SimOwnerAuthentication::success(), {}, {}},
        {"wrong password", SimOwnerAuthentication::wrongPassword(),
         std::unexpected(authenticationError(platform::wrongLoginPassword)), "That is not your login password."},
        {"cancelled", SimOwnerAuthentication::cancelled(),
         std::unexpected(VaultStoreError{VaultError{VaultError::Kind::cancelled}}), "Cancelled."},
        {"account refused", OwnerAuthenticationResult{OwnerAuthenticationResult::Kind::failed, "Expired."},
         std::unexpected(authenticationError("Expired.")), "Expired."},
        {"unavailable", std::nullopt, std::unexpected(authenticationError(unavailable)), unavailable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        authentication_ = std::make_shared<SimOwnerAuthentication>();
        auto v = armedVault();
        // An earlier failure stays as it was when the shortcut fails.
        EXPECT_FALSE(finish([&](auto done) { v->unlock("wrong", done); }).has_value());
        if (c.answer)
            authentication_->answerNext(*c.answer);
        else
            authentication_->setAvailability({false, unavailable});

        Vault::Result result = finish([&](auto done) { v->unlockWithShortcut(done); });
        EXPECT_EQ(result, c.expected);
        if (!result) {
            EXPECT_EQ(result.error().description(), c.description);
        }
        EXPECT_EQ(v->isUnlocked(), c.expected.has_value());
        EXPECT_EQ(v->holdsKey(), c.expected.has_value());
        EXPECT_EQ(v->items().size(), c.expected.has_value() ? 1u : 0u);
        EXPECT_EQ(v->lastError(), c.expected.has_value()
                                      ? std::nullopt
                                      : std::optional<std::string>("That passphrase does not open this vault."));
        EXPECT_EQ(authentication_->prompts(),
                  c.answer ? std::vector<std::string>{"unlock your Pellory vault"} : std::vector<std::string>{});
        EXPECT_TRUE(v->hasUnlockShortcut());
        keychain().setFailure(SimKeychain::Operation::copy, std::nullopt);
        ASSERT_TRUE(finish([&](auto done) { v->eraseEverything(done); }).has_value());
    }
}

TEST_F(UnlockShortcutTest, NoPromptWhenNothingCanBeRead) {
    struct Case {
        const char* name;
        std::function<void(SimKeychain&, const std::string& service)> arrange;
        VaultError expected;
    };
    const std::vector<Case> cases = {
        {"never armed",
         [](SimKeychain& k, const std::string& service) { k.remove(service, "vault-key-shortcut"); },
         {VaultError::Kind::notFound}},
        {"not text",
         [](SimKeychain& k, const std::string& service) {
             k.remove(service, "vault-key-shortcut");
             k.add(service, "vault-key-shortcut", "\xff\xfe");
         },
         {VaultError::Kind::notFound}},
        {"keyring locked",
         [](SimKeychain& k, const std::string&) {
             k.setFailure(SimKeychain::Operation::copy, KeychainStatus::interactionNotAllowed);
         },
         {VaultError::Kind::locked}},
        {"keyring unreachable",
         [](SimKeychain& k, const std::string&) {
             k.setFailure(SimKeychain::Operation::copy, KeychainStatus::unavailable);
         },
         {VaultError::Kind::unreachable}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        authentication_ = std::make_shared<SimOwnerAuthentication>();
        auto v = armedVault();
        c.arrange(keychain(), service);
        EXPECT_EQ(finish([&](auto done) { v->unlockWithShortcut(done); }),
                  Vault::Result(std::unexpected(VaultStoreError{c.expected})));
        EXPECT_TRUE(authentication_->prompts().empty());
        EXPECT_FALSE(v->isUnlocked());
        keychain().setFailure(SimKeychain::Operation::copy, std::nullopt);
        ASSERT_TRUE(finish([&](auto done) { v->eraseEverything(done); }).has_value());
    }
}

TEST_F(UnlockShortcutTest, AStalePassphraseFailsLikeATypedOne) {
    auto v = armedVault();
    keychain().remove(service, "vault-key-shortcut");
    keychain().add(service, "vault-key-shortcut", "old");
    EXPECT_EQ(finish([&](auto done) { v->unlockWithShortcut(done); }),
              Vault::Result(std::unexpected(VaultStoreError{VC::wrongPassphrase})));
    EXPECT_EQ(v->lastError(), "That passphrase does not open this vault.");
    EXPECT_FALSE(v->isUnlocked());
}

TEST_F(UnlockShortcutTest, WithoutOwnerAuthenticationTheShortcutCannotBeUsed) {
    auto v = armedVault(false);
    EXPECT_EQ(v->biometrics(), (Biometrics::Availability{Biometrics::Availability::Kind::none,
                                                         "no way to authenticate on this computer"}));
    EXPECT_EQ(
        finish([&](auto done) { v->unlockWithShortcut(done); }),
        Vault::Result(std::unexpected(authenticationError("No owner authentication is available on this computer."))));
    EXPECT_FALSE(v->isUnlocked());
}

TEST_F(UnlockShortcutTest, BiometricsTellsWhatTheOwnerCanBeAskedFor) {
    auto v = makeVault();
    EXPECT_EQ(v->biometrics().kind, Biometrics::Availability::Kind::password);
    EXPECT_TRUE(v->biometrics().isAvailable());
    EXPECT_EQ(v->biometrics().description(), "your login password");
    EXPECT_EQ(Biometrics::biometryRefusal(), std::string(Biometrics::noBiometrics));

    authentication_->setAvailability({false, "No PAM here."});
    EXPECT_EQ(v->biometrics(), (Biometrics::Availability{Biometrics::Availability::Kind::none, "No PAM here."}));
    EXPECT_FALSE(v->biometrics().isAvailable());
    EXPECT_EQ(v->biometrics().description(), "no way to authenticate");
}

// The probe stores, reads back and removes one item of its own, and says which step failed.
TEST(OwnerAuthenticationProbeTest, TheKeyringCheckRoundTripsAnItemOfItsOwnAndNamesTheStepThatFailed) {
    using Operation = SimKeychain::Operation;
    const struct {
        const char* name;
        std::optional<Operation> failing;
        std::expected<void, std::string> result;
    } cases[] = {
        {"holds", std::nullopt, {}},
        {"locked", Operation::add,
         std::unexpected("Storing an item failed: " +
                         std::string(platform::description(KeychainStatus::interactionNotAllowed)))},
        {"unreadable", Operation::copy,
         std::unexpected("Reading the item back failed: " +
                         std::string(platform::description(KeychainStatus::interactionNotAllowed)))},
        {"kept", Operation::remove,
         std::unexpected("Removing the item failed: " +
                         std::string(platform::description(KeychainStatus::interactionNotAllowed)))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimKeychain keychain;
        ASSERT_EQ(keychain.add("com.veskor.pellory.vault", "envelope", "sealed"), KeychainStatus::success);
        if (c.failing) keychain.failNext(*c.failing, KeychainStatus::interactionNotAllowed);
        EXPECT_EQ(checkKeyring(keychain), c.result);
        // The vault's item is never touched; the probe's own is gone unless removing it failed.
        const auto items = keychain.items();
        EXPECT_NE(std::ranges::find(items, SimKeychain::Item{"com.veskor.pellory.vault", "envelope", "sealed"}),
                  items.end());
        EXPECT_EQ(items.size(), c.failing == Operation::remove ? 2u : 1u);
    }
}

// Linux's words, and a verdict that follows the two checks: the password through PAM and the keyring.
TEST(OwnerAuthenticationProbeTest, TheVerdictFollowsThePasswordAndTheKeyring) {
    const std::expected<void, std::string> holds{};
    const std::expected<void, std::string> locked = std::unexpected(std::string("Storing an item failed: locked."));
    const struct {
        const char* name;
        platform::OwnerAuthenticationAvailability available;
        std::expected<void, std::string> keyring;
        int status;
        std::vector<std::string> lines;
    } cases[] = {
        {"both",
         {true, ""},
         holds,
         0,
         {"login password      : can be asked (PAM)", "fingerprint or face : not used",
          "  " + std::string(Biometrics::noBiometrics),
          "keyring             : holds an item (stored, read back and removed)", "",
          "\u2713 The vault's unlock shortcut can keep its passphrase in your keyring and ask",
          "  for your login password before it uses it. The keyring itself asks for no",
          "  password once it is unlocked: any program of your session can read its items."}},
        {"no password",
         {false, "No PAM here."},
         holds,
         1,
         {"login password      : CANNOT be asked", "  No PAM here.", "fingerprint or face : not used",
          "  " + std::string(Biometrics::noBiometrics),
          "keyring             : holds an item (stored, read back and removed)", "",
          "\u2717 The vault's unlock shortcut cannot work here: the login password cannot be asked for."}},
        {"no keyring",
         {true, ""},
         locked,
         1,
         {"login password      : can be asked (PAM)", "fingerprint or face : not used",
          "  " + std::string(Biometrics::noBiometrics), "keyring             : FAILED",
          "  Storing an item failed: locked.", "",
          "\u2717 The vault's unlock shortcut cannot work here: the keyring does not hold its passphrase."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto probe = ownerAuthenticationProbe(c.available, c.keyring);
        EXPECT_EQ(probe.title, "Owner authentication probe");
        EXPECT_EQ(probe.status, c.status);
        EXPECT_EQ(probe.lines, c.lines);
    }
}

}  // namespace
}  // namespace pellory
