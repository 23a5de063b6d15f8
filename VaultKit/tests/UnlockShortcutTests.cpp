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
        EXPECT_TRUE(finish([&](auto done) {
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

TEST(OwnerAuthenticationProbeTest, SaysNoShapeCanGuardTheKeyAndWhetherThePasswordCanBeAsked) {
    for (bool available : {true, false}) {
        SCOPED_TRACE(available);
        auto probe = ownerAuthenticationProbe({available, available ? "" : "No PAM here."});
        EXPECT_EQ(probe.title, "Owner authentication probe");
        EXPECT_EQ(probe.status, 1);
        ASSERT_GE(probe.lines.size(), 3u);
        EXPECT_EQ(probe.lines[0], "can ask for biometrics: false");
        EXPECT_EQ(probe.lines[1], available ? "can ask for password:   true" : "can ask for password:   false");
        const bool saysWhy = std::find(probe.lines.begin(), probe.lines.end(),
                                       "  password unavailable: No PAM here.") != probe.lines.end();
        EXPECT_EQ(saysWhy, !available);
        EXPECT_EQ(
            std::count_if(probe.lines.begin(), probe.lines.end(),
                          [](const std::string& l) { return l.ends_with(": could not build the access control"); }),
            5);
        EXPECT_EQ(probe.lines.back(), "  prompt in front of a key any process here can already read.");
    }
}

}  // namespace
}  // namespace pellory
