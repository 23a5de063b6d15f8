#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include "Pellory/vault/VaultPane.h"
#include "Pellory/vault/tests/VaultFixture.h"
#include "PlatformKit/keychain/SimKeychain.h"

namespace pellory {
namespace {

using platform::KeychainStatus;
using platform::SimKeychain;
using testing::find;
using testing::shown;
using testing::textOf;

class VaultPaneTest : public testing::VaultFixture {
protected:
    VaultPane& makePane() {
        pane = std::make_unique<VaultPane>(dependencies(), [this] { ++opened; });
        pane->resize(560, 900);
        return *pane;
    }
    void confirm(bool accept) {
        ASSERT_NE(pane->confirmation(), nullptr);
        if (accept)
            find<QPushButton>(pane->confirmation(), "confirm")->click();
        else
            pane->confirmation()->reject();
        settle();
    }

    std::unique_ptr<VaultPane> pane;
    int opened = 0;
};

TEST_F(VaultPaneTest, TheSummarySaysWhatIsStored) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* summary;
    };
    const Case cases[] = {
        {"nothing", [] {}, "No vault on this computer yet"},
        {"locked", [&] { storeProtected({testing::apiKey("a", "1")}); }, "Locked"},
        {"not opened, no passphrase", [&] { storeUnprotected({}); }, "Locked"},
        {"open and empty",
         [&] {
             storeProtected({});
             unlockStore();
         },
         "Unlocked, nothing stored yet"},
        {"one",
         [&] {
             storeProtected({testing::apiKey("a", "1")});
             unlockStore();
         },
         "Unlocked, 1 entry"},
        {"two",
         [&] {
             storeProtected({testing::apiKey("a", "1"), testing::apiKey("b", "2")});
             unlockStore();
         },
         "Unlocked, 2 entries"},
        {"keyring locked",
         [&] {
             keychain().setFailure(SimKeychain::Operation::copy, KeychainStatus::interactionNotAllowed);
             vault->refresh();
         },
         "The keyring is not available"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& item : keychain().items()) keychain().remove(item.service, item.account);
        keychain().setFailure(SimKeychain::Operation::copy, std::nullopt);
        vault = makeVault();
        c.arrange();
        settle();
        auto& p = makePane();
        EXPECT_EQ(p.summary().toStdString(), c.summary);
        EXPECT_EQ(textOf(&p, "summary"), c.summary);
    }
}

TEST_F(VaultPaneTest, DelaysAreLabelledPlainly) {
    struct Case {
        std::int64_t seconds;
        const char* label;
    };
    const Case cases[] = {{0, "Never"},       {15, "15 seconds"}, {45, "45 seconds"}, {60, "1 minute"},
                          {90, "90 seconds"}, {300, "5 minutes"}, {900, "15 minutes"}};
    for (const auto& c : cases)
        EXPECT_EQ(VaultPane::label(c.seconds, QStringLiteral("Never")).toStdString(), c.label) << c.seconds;

    auto& p = makePane();
    auto* lockAfter = find<QComboBox>(&p, "lock-after");
    EXPECT_EQ(lockAfter->count(), 4);
    EXPECT_EQ(lockAfter->itemText(3), "Only when it closes");
    lockAfter->activated(2);
    EXPECT_EQ(settings->vaultLockSeconds(), 900);
    find<QComboBox>(&p, "clear-after")->activated(4);
    EXPECT_EQ(settings->vaultClipboardSeconds(), 0);
    settings->setVaultClipboardSeconds(90);
    EXPECT_EQ(find<QComboBox>(&p, "clear-after")->currentText(), "90 seconds");
}

TEST_F(VaultPaneTest, TheProtectionSectionFollowsTheStore) {
    ownerMethod = "your login password";
    auto& p = makePane();
    EXPECT_TRUE(shown(&p, "open-first"));
    EXPECT_FALSE(shown(&p, "ask-for-passphrase"));
    EXPECT_FALSE(find<QPushButton>(&p, "erase")->isEnabled());
    EXPECT_TRUE(shown(&p, "protected-note"));

    storeProtected({});
    unlockStore();
    EXPECT_FALSE(shown(&p, "open-first"));
    EXPECT_TRUE(find<QCheckBox>(&p, "ask-for-passphrase")->isChecked());
    EXPECT_TRUE(shown(&p, "shortcut"));
    EXPECT_EQ(textOf(&p, "shortcut"), "Unlock with your login password");
    EXPECT_TRUE(shown(&p, "change-passphrase"));
    EXPECT_TRUE(find<QPushButton>(&p, "erase")->isEnabled());

    find<QPushButton>(&p, "change-passphrase")->click();
    EXPECT_TRUE(shown(&p, "new-passphrase"));
    EXPECT_FALSE(shown(&p, "shortcut"));
    find<QPushButton>(&p, "cancel-change")->click();
    EXPECT_FALSE(shown(&p, "new-passphrase"));

    find<QCheckBox>(&p, "ask-for-passphrase")->click();  // off: asks first
    EXPECT_EQ(p.confirmation()->text(), "Store these entries unencrypted?");
    confirm(false);
    EXPECT_EQ(vault->protection(), VaultCrypto::Protection::passphrase);
    EXPECT_TRUE(find<QCheckBox>(&p, "ask-for-passphrase")->isChecked());

    find<QCheckBox>(&p, "ask-for-passphrase")->click();
    confirm(true);
    EXPECT_EQ(vault->protection(), VaultCrypto::Protection::unprotected);
    EXPECT_EQ(p.message(), "Stored unencrypted. The keyring still keeps them behind your login password.");
    EXPECT_FALSE(find<QCheckBox>(&p, "ask-for-passphrase")->isChecked());
    EXPECT_FALSE(shown(&p, "shortcut"));
    EXPECT_FALSE(shown(&p, "change-passphrase"));
    EXPECT_TRUE(shown(&p, "unprotected-note"));
    EXPECT_FALSE(shown(&p, "protected-note"));
    EXPECT_TRUE(textOf(&p, "closing-note").starts_with("Closing the window always hides it."));
}

TEST_F(VaultPaneTest, ANewPassphraseNeedsEightCharactersTypedTwice) {
    storeUnprotected({});
    openStore();
    auto& p = makePane();
    find<QCheckBox>(&p, "ask-for-passphrase")->click();  // on: only shows the fields
    EXPECT_TRUE(p.changing());
    EXPECT_EQ(vault->protection(), VaultCrypto::Protection::unprotected);
    struct Case {
        QString first;
        QString repeat;
        bool enabled;
    };
    const QString family = QStringLiteral("\U0001F469\u200D\U0001F469\u200D\U0001F467");
    const Case cases[] = {{"abcdefg", "abcdefg", false},
                          {"abcdefgh", "abcdefgX", false},
                          {family + "abcdefg", family + "abcdefg", true},
                          {"abcdefgh", "abcdefgh", true}};
    for (const auto& c : cases) {
        testing::type(&p, "new-passphrase", c.first);
        testing::type(&p, "repeat-passphrase", c.repeat);
        EXPECT_EQ(find<QPushButton>(&p, "set-passphrase")->isEnabled(), c.enabled) << c.first.toStdString();
    }
    find<QPushButton>(&p, "set-passphrase")->click();
    EXPECT_EQ(textOf(&p, "set-passphrase"), "Working\u2026");
    EXPECT_FALSE(find<QPushButton>(&p, "set-passphrase")->isEnabled());
    settle();
    EXPECT_EQ(p.message(), "Passphrase set.");
    EXPECT_FALSE(p.changing());
    EXPECT_FALSE(p.working());
    EXPECT_TRUE(find<QLineEdit>(&p, "new-passphrase")->text().isEmpty());
    EXPECT_EQ(vault->protection(), VaultCrypto::Protection::passphrase);
}

TEST_F(VaultPaneTest, TheShortcutIsArmedOnlyWithThePassphraseAndSaysWhatItMeans) {
    ownerMethod = "your login password";
    storeProtected({});
    unlockStore();
    auto& p = makePane();
    EXPECT_FALSE(shown(&p, "shortcut-note"));
    find<QCheckBox>(&p, "shortcut")->click();
    EXPECT_TRUE(p.arming());
    EXPECT_FALSE(find<QPushButton>(&p, "remember-it")->isEnabled());

    testing::type(&p, "shortcut-passphrase", "wrong one");
    find<QPushButton>(&p, "remember-it")->click();
    // The proof is a whole derivation: the button waits for it.
    EXPECT_TRUE(p.working());
    EXPECT_FALSE(find<QPushButton>(&p, "remember-it")->isEnabled());
    EXPECT_FALSE(find<QCheckBox>(&p, "shortcut")->isEnabled());
    settle();
    EXPECT_EQ(p.message(), "That passphrase does not open this vault.");
    EXPECT_TRUE(p.arming());
    EXPECT_TRUE(find<QLineEdit>(&p, "shortcut-passphrase")->text().isEmpty());  // wiped after the failed step
    EXPECT_FALSE(vault->hasUnlockShortcut());

    // The right passphrase that the keychain refuses to keep is told apart from a wrong one.
    keychain().setFailure(SimKeychain::Operation::add, KeychainStatus::interactionNotAllowed);
    keychain().setFailure(SimKeychain::Operation::update, KeychainStatus::interactionNotAllowed);
    testing::type(&p, "shortcut-passphrase", testing::goodPassphrase);
    find<QPushButton>(&p, "remember-it")->click();
    settle();
    ASSERT_TRUE(p.message().has_value());
    EXPECT_TRUE(p.message()->starts_with("The keyring would not keep it. ")) << *p.message();
    EXPECT_FALSE(p.arming());
    EXPECT_FALSE(vault->hasUnlockShortcut());
    keychain().setFailure(SimKeychain::Operation::add, std::nullopt);
    keychain().setFailure(SimKeychain::Operation::update, std::nullopt);

    find<QCheckBox>(&p, "shortcut")->click();
    testing::type(&p, "shortcut-passphrase", testing::goodPassphrase);
    find<QPushButton>(&p, "remember-it")->click();
    settle();
    EXPECT_EQ(p.message(), "Set. The passphrase still works too.");
    EXPECT_FALSE(p.arming());
    EXPECT_TRUE(vault->hasUnlockShortcut());
    EXPECT_TRUE(find<QCheckBox>(&p, "shortcut")->isChecked());
    EXPECT_TRUE(textOf(&p, "shortcut-note").starts_with("The passphrase is kept in the keyring"));

    find<QCheckBox>(&p, "shortcut")->click();
    EXPECT_FALSE(vault->hasUnlockShortcut());
    EXPECT_EQ(p.message(), "Removed. The passphrase is asked for every time again.");
    settle();
    EXPECT_FALSE(VaultUnlockShortcut::isArmed(service));
}

TEST_F(VaultPaneTest, WithNoWayToAskTheShortcutIsDisabledAndSaysWhy) {
    storeProtected({});
    unlockStore();
    auto& p = makePane();
    EXPECT_FALSE(find<QCheckBox>(&p, "shortcut")->isEnabled());
    EXPECT_EQ(textOf(&p, "shortcut-note"), "This computer cannot ask for anything: no PAM service is installed");
}

TEST_F(VaultPaneTest, ErasingAsksFirstAndTakesEvenAnUnreadableVault) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool enabled;
    };
    const Case cases[] = {
        {"nothing stored", [] {}, false},
        {"unreadable",
         [&] {
             keychain().add(service, VaultKeychain::envelopeAccount, "garbage");
             vault->refresh();
         },
         true},
        {"keyring locked",
         [&] {
             keychain().setFailure(SimKeychain::Operation::copy, KeychainStatus::interactionNotAllowed);
             vault->refresh();
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& item : keychain().items()) keychain().remove(item.service, item.account);
        keychain().setFailure(SimKeychain::Operation::copy, std::nullopt);
        vault = makeVault();
        c.arrange();
        settle();
        auto& p = makePane();
        EXPECT_EQ(find<QPushButton>(&p, "erase")->isEnabled(), c.enabled);
        EXPECT_EQ(shown(&p, "retry"), vault->storage().kind == VaultKeychain::Presence::Kind::unavailable);
    }
    keychain().setFailure(SimKeychain::Operation::copy, std::nullopt);
    keychain().add(service, VaultKeychain::envelopeAccount, "garbage");
    vault->refresh();
    settle();
    auto& p = makePane();
    p.askToErase();
    EXPECT_EQ(p.confirmation()->text(), "Erase the whole vault?");
    confirm(false);
    EXPECT_EQ(vault->storage().kind, VaultKeychain::Presence::Kind::unreadable);
    p.askToErase();
    confirm(true);
    EXPECT_EQ(p.message(), "Erased.");
    EXPECT_EQ(p.summary(), "No vault on this computer yet");
    EXPECT_FALSE(find<QPushButton>(&p, "erase")->isEnabled());
    EXPECT_TRUE(keychain().items().empty());
}

TEST_F(VaultPaneTest, TypedPassphrasesDoNotOutliveThePaneOnScreen) {
    ownerMethod = "your login password";
    storeProtected({});
    unlockStore();
    auto& p = makePane();
    p.show();
    find<QPushButton>(&p, "change-passphrase")->click();
    testing::type(&p, "new-passphrase", "abcdefgh");
    testing::type(&p, "repeat-passphrase", "abcdefgh");
    p.hide();
    EXPECT_TRUE(find<QLineEdit>(&p, "new-passphrase")->text().isEmpty());
    EXPECT_TRUE(find<QLineEdit>(&p, "repeat-passphrase")->text().isEmpty());
}

// The summary and the shortcut come from what the vault last read; a refresh reads off the
// main thread and the pane takes the answer when it comes.
TEST_F(VaultPaneTest, RefreshesReadTheKeychainOffTheMainThread) {
    storeProtected({});
    keychain().setMainThreadGuarded(true);
    vault = makeVault(false);
    auto& p = makePane();
    EXPECT_EQ(textOf(&p, "summary"), "Checking the keyring\u2026");
    EXPECT_FALSE(find<QPushButton>(&p, "erase")->isEnabled());
    settle();
    EXPECT_EQ(textOf(&p, "summary"), "Locked");
    keychain().setFailure(SimKeychain::Operation::copy, KeychainStatus::interactionNotAllowed);
    vault->refresh();
    EXPECT_EQ(textOf(&p, "summary"), "Locked");  // what it last knew
    settle();
    EXPECT_EQ(textOf(&p, "summary"), "The keyring is not available");
}

TEST_F(VaultPaneTest, OpenVaultOpensTheWindow) {
    auto& p = makePane();
    find<QPushButton>(&p, "open-vault")->click();
    EXPECT_EQ(opened, 1);
}

}  // namespace
}  // namespace pellory
