#pragma once
// A vault over the simulated keychain whose keychain reads and key derivations wait until the
// test runs them (each on a thread of its own), the settings, the simulated clipboard and an owner
// prompt the test answers.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CoreKit/settings/AppSettings.h"
#include "Pellory/testing/ShellTestbed.h"
#include "Pellory/vault/VaultWindow.h"
#include "PlatformKit/keychain/SimKeychain.h"
#include "PlatformKit/pasteboard/Pasteboard.h"
#include "PlatformKit/testing/ManualWork.h"
#include "VaultKit/Vault.h"

namespace pellory::testing {

inline constexpr const char* goodPassphrase = "correct horse";

inline VaultItem apiKey(std::string title, std::string key) {
    return VaultItem{platform::UUID::random(), VaultKind::apiKey, std::move(title), {{"key", std::move(key)}}, {}};
}

inline VaultItem card(std::string title, std::string number, std::string code) {
    return VaultItem{platform::UUID::random(),
                     VaultKind::card,
                     std::move(title),
                     {{"number", std::move(number)}, {"cvv", std::move(code)}},
                     {}};
}

class VaultFixture : public ::testing::Test, public ShellTestbed {
protected:
    const std::string service = "test.vault";

    // A vault that has had its first read of the keychain, unless `settled` is false.
    std::shared_ptr<Vault> makeVault(bool settled = true) {
        Vault::Options options;
        options.rounds = VaultCrypto::minimumIterations;
        auto made = Vault::make(VaultKeychain(service), options);
        if (settled) settle();
        return made;
    }
    // Runs the work held and the main queue until nothing is left.
    void settle() {
        do {
            work.runAll();
            main.runUntilIdle();
        } while (work.pending() > 0);
    }
    platform::SimKeychain& keychain() { return sim.keychain(); }
    void storeProtected(const std::vector<VaultItem>& items, const std::string& passphrase = goodPassphrase) {
        auto envelope = VaultCrypto::makeEnvelope(items, passphrase, VaultCrypto::minimumIterations);
        ASSERT_TRUE(envelope.has_value());
        keychain().add(service, VaultKeychain::envelopeAccount, VaultCrypto::encode(*envelope));
        vault->refresh();
        settle();
    }
    void storeUnprotected(const std::vector<VaultItem>& items) {
        keychain().add(service, VaultKeychain::envelopeAccount,
                       VaultCrypto::encode(*VaultCrypto::makeUnprotectedEnvelope(items)));
        vault->refresh();
        settle();
    }
    // Opens a vault stored without a passphrase.
    void openStore() {
        vault->open([](Vault::Result opened) { ASSERT_TRUE(opened.has_value()); });
        settle();
    }
    Vault::Result armShortcut(const std::string& passphrase = goodPassphrase) {
        std::optional<Vault::Result> armed;
        vault->armUnlockShortcut(passphrase, [&](Vault::Result result) { armed = std::move(result); });
        settle();
        EXPECT_TRUE(armed.has_value());
        return armed.value_or(Vault::Result{});
    }
    void unlockStore(const std::string& passphrase = goodPassphrase) {
        vault->unlock(passphrase, [](Vault::Result) {});
        settle();
        ASSERT_TRUE(vault->isUnlocked());
    }

    VaultDependencies dependencies() {
        VaultOwnerAuthentication owner;
        owner.availability = [this]() -> std::expected<std::string, std::string> {
            if (ownerMethod) return *ownerMethod;
            return std::unexpected(std::string("no PAM service is installed"));
        };
        owner.unlockWithShortcut = [this](Vault::Completion done) {
            ++prompts;
            pendingPrompt = std::move(done);
        };
        return {
            vault,   settings, platform::installedPasteboard(), owner, [this](bool on) { visibility.push_back(on); },
            defaults};
    }

    // Answers the owner prompt the view is waiting for.
    void answerPrompt(Vault::Result result) {
        ASSERT_TRUE(pendingPrompt);
        auto done = std::exchange(pendingPrompt, nullptr);
        done(std::move(result));
        settle();
    }

    std::shared_ptr<platform::Defaults> defaults = std::make_shared<platform::Defaults>(defaultsDomain);
    std::shared_ptr<AppSettings> settings = std::make_shared<AppSettings>(defaults, diagnostics);
    platform::testing::ManualWork work;
    std::shared_ptr<Vault> vault = makeVault();
    std::optional<std::string> ownerMethod;
    int prompts = 0;
    Vault::Completion pendingPrompt;
    std::vector<bool> visibility;
};

template <class T = QWidget>
T* find(const QWidget* root, const char* name) {
    auto* found = root->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

inline bool shown(const QWidget* root, const char* name) {
    const QWidget* widget = root->findChild<QWidget*>(QString::fromLatin1(name));
    return widget && widget->isVisibleTo(root);
}

inline std::string textOf(const QWidget* root, const char* name) {
    if (auto* label = root->findChild<QLabel*>(QString::fromLatin1(name))) return label->text().toStdString();
    if (auto* button = root->findChild<QAbstractButton*>(QString::fromLatin1(name)))
        return button->text().toStdString();
    ADD_FAILURE() << "no text widget " << name;
    return {};
}

inline void type(const QWidget* root, const char* name, const QString& text) {
    auto* field = find<QLineEdit>(root, name);
    field->setText(text);
}

}  // namespace pellory::testing
