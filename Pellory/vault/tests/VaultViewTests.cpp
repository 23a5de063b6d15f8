#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include "Pellory/ui/style/WindowFrameAutosave.h"
#include "Pellory/vault/VaultEditor.h"
#include "Pellory/vault/VaultPane.h"
#include "Pellory/vault/VaultView.h"
#include "Pellory/vault/tests/VaultFixture.h"
#include "PlatformKit/keychain/SimKeychain.h"
#include "VaultKit/Masking.h"

namespace pellory {
namespace {

using namespace std::chrono_literals;
using platform::KeychainStatus;
using platform::SimKeychain;
using testing::find;
using testing::shown;
using testing::textOf;
using Mode = VaultView::GateMode;

Vault::Result failed(VaultError::Kind kind) { return std::unexpected(VaultStoreError{VaultError{kind}}); }

class VaultViewTest : public testing::VaultFixture {
protected:
    VaultView& makeView() {
        view = std::make_unique<VaultView>(dependencies(), lock);
        view->resize(720, 480);
        return *view;
    }
    bool onBrowser() const { return view->findChild<QStackedWidget*>()->currentIndex() == 1; }
    VaultItem storedItem(const std::string& title) {
        for (const auto& item : vault->items())
            if (item.title == title) return item;
        ADD_FAILURE() << "no item " << title;
        return {};
    }
    std::string pasteboardText() { return platform::installedPasteboard()->string().value_or(""); }
    // Lets the readings of the clipboard before a clearing (held with the other work) finish and
    // their answers reach the main thread.
    void settleClipboard() { settle(); }

    VaultLockSignal lock;
    std::unique_ptr<VaultView> view;
};

TEST_F(VaultViewTest, TheGateFollowsWhatTheKeychainHolds) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        Mode mode;
        const char* title;
        std::vector<const char*> controls;
        std::string explanationStart;
    };
    const Case cases[] = {
        {"no vault",
         [] {},
         Mode::create,
         "Create Your Vault",
         {"passphrase", "confirmation", "wants-passphrase", "submit"},
         "Pick something you will not forget."},
        {"protected",
         [&] { storeProtected({}); },
         Mode::unlock,
         "Unlock Vault",
         {"passphrase", "submit"},
         "Entries are stored encrypted."},
        {"without passphrase",
         [&] { storeUnprotected({}); },
         Mode::hidden,
         "Vault Hidden",
         {"show-entries"},
         "This vault has no passphrase, so hiding it only takes it off the screen."},
        {"damaged",
         [&] {
             keychain().add(service, VaultKeychain::envelopeAccount, "garbage");
             vault->refresh();
         },
         Mode::unreadable,
         "This Vault Will Not Open",
         {"unreadable-note"},
         ""},
        {"keyring locked",
         [&] {
             keychain().setFailure(SimKeychain::Operation::copy, KeychainStatus::interactionNotAllowed);
             vault->refresh();
         },
         Mode::unavailable,
         "The Keyring Is Not Available",
         {"retry"},
         ""},
        {"keyring unreachable",
         [&] {
             keychain().setFailure(SimKeychain::Operation::copy, KeychainStatus::unavailable);
             vault->refresh();
         },
         Mode::unavailable,
         "The Keyring Is Not Available",
         {"retry"},
         ""},
    };
    const char* everyControl[] = {"passphrase",           "confirmation", "wants-passphrase", "remember-next",
                                  "unlock-with-shortcut", "submit",       "show-entries",     "retry",
                                  "unreadable-note"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& item : keychain().items()) keychain().remove(item.service, item.account);
        keychain().setFailure(SimKeychain::Operation::copy, std::nullopt);
        vault = makeVault();
        c.arrange();
        settle();
        auto& v = makeView();
        EXPECT_EQ(v.mode(), c.mode);
        EXPECT_EQ(textOf(&v, "gate-title"), c.title);
        for (const char* control : everyControl)
            EXPECT_EQ(shown(&v, control), std::ranges::find(c.controls, std::string_view(control)) != c.controls.end())
                << control;
        const std::string explanation = v.explanation().toStdString();
        if (c.explanationStart.empty())
            EXPECT_EQ(explanation, vault->storage().message);  // the storage's own reason
        else
            EXPECT_TRUE(explanation.starts_with(c.explanationStart)) << explanation;
        EXPECT_FALSE(explanation.empty());
        EXPECT_EQ(explanation.find("Mac"), std::string::npos) << explanation;
    }
}

TEST_F(VaultViewTest, ALockedKeychainIsToldApartFromADamagedVaultAndTriedAgain) {
    storeProtected({});
    keychain().setFailure(SimKeychain::Operation::copy, KeychainStatus::interactionNotAllowed);
    vault = makeVault();
    auto& v = makeView();
    ASSERT_EQ(v.mode(), Mode::unavailable);
    find<QPushButton>(&v, "retry")->click();
    settle();
    EXPECT_EQ(v.mode(), Mode::unavailable);  // still locked: nothing changes, nothing is written
    keychain().setFailure(SimKeychain::Operation::copy, std::nullopt);
    find<QPushButton>(&v, "retry")->click();
    EXPECT_EQ(v.mode(), Mode::unavailable);  // what it last knew, until the keychain answers
    settle();
    EXPECT_EQ(v.mode(), Mode::unlock);
    EXPECT_EQ(textOf(&v, "gate-title"), "Unlock Vault");
}

TEST_F(VaultViewTest, CreateAsksForEightCharactersTypedTwice) {
    struct Case {
        const char* name;
        bool wantsPassphrase;
        QString passphrase;
        QString repeat;
        bool submittable;
    };
    const QString family = QStringLiteral("\U0001F469\u200D\U0001F469\u200D\U0001F467");  // one character
    const Case cases[] = {
        {"seven", true, "abcdefg", "abcdefg", false},
        {"eight", true, "abcdefgh", "abcdefgh", true},
        {"eight, repeated differently", true, "abcdefgh", "abcdefgX", false},
        {"eight with an emoji of several code points", true, family + "abcdefg", family + "abcdefg", true},
        {"seven with an emoji of several code points", true, family + "abcdef", family + "abcdef", false},
        {"blanks count and are kept", true, " abcdef ", " abcdef ", true},
        {"no passphrase wanted", false, "", "", true},
    };
    auto& v = makeView();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        find<QCheckBox>(&v, "wants-passphrase")->setChecked(c.wantsPassphrase);
        testing::type(&v, "passphrase", c.passphrase);
        testing::type(&v, "confirmation", c.repeat);
        EXPECT_EQ(v.isSubmittable(), c.submittable);
        EXPECT_EQ(find<QPushButton>(&v, "submit")->isEnabled(), c.submittable);
        EXPECT_EQ(shown(&v, "passphrase"), c.wantsPassphrase);
        EXPECT_EQ(textOf(&v, "submit"), "Create Vault");
    }
}

TEST_F(VaultViewTest, CreatingOpensTheBrowserAndWipesTheTypedPassphrase) {
    auto& v = makeView();
    testing::type(&v, "passphrase", "abcdefgh");
    testing::type(&v, "confirmation", "abcdefgh");
    find<QLineEdit>(&v, "passphrase")->returnPressed();
    EXPECT_TRUE(v.state().unlocking);
    EXPECT_EQ(textOf(&v, "submit"), "Creating\u2026");
    EXPECT_FALSE(find<QPushButton>(&v, "submit")->isEnabled());
    v.submit();                     // a second submit while the first runs is ignored
    EXPECT_EQ(work.pending(), 1u);  // the creation, from the keychain read to the save
    settle();
    EXPECT_TRUE(vault->isUnlocked());
    EXPECT_EQ(vault->protection(), VaultCrypto::Protection::passphrase);
    EXPECT_TRUE(onBrowser());
    EXPECT_FALSE(v.state().unlocking);
    EXPECT_TRUE(find<QLineEdit>(&v, "passphrase")->text().isEmpty());
    EXPECT_TRUE(find<QLineEdit>(&v, "confirmation")->text().isEmpty());
    EXPECT_TRUE(v.lockTimerRunning());
}

TEST_F(VaultViewTest, CreatingWithoutPassphraseWarnsAndOpensAtOnce) {
    auto& v = makeView();
    find<QCheckBox>(&v, "wants-passphrase")->setChecked(false);
    const std::string warning = v.explanation().toStdString();
    EXPECT_TRUE(warning.starts_with("Without a passphrase the entries are stored unencrypted")) << warning;
    // Nothing here can keep the window out of screen recordings, and the text does not pretend so.
    EXPECT_NE(warning.find("no way to keep the window out of screen recordings"), std::string::npos) << warning;
    find<QPushButton>(&v, "submit")->click();
    settle();
    EXPECT_TRUE(vault->isUnlocked());
    EXPECT_EQ(vault->protection(), VaultCrypto::Protection::unprotected);
}

TEST_F(VaultViewTest, AWrongPassphraseShowsItsSentenceAndLeavesNothingTyped) {
    storeProtected({testing::apiKey("Stripe", "sk-live-1234567890")});
    auto& v = makeView();
    testing::type(&v, "passphrase", "not it at all");
    find<QPushButton>(&v, "submit")->click();
    EXPECT_EQ(textOf(&v, "submit"), "Unlocking\u2026");
    settle();
    EXPECT_FALSE(vault->isUnlocked());
    ASSERT_TRUE(v.state().gateError.has_value());
    EXPECT_EQ(textOf(&v, "gate-failure"), *v.state().gateError);
    EXPECT_TRUE(shown(&v, "gate-failure"));
    EXPECT_TRUE(find<QLineEdit>(&v, "passphrase")->text().isEmpty());
    EXPECT_EQ(textOf(&v, "submit"), "Unlock");

    testing::type(&v, "passphrase", testing::goodPassphrase);
    find<QPushButton>(&v, "submit")->click();
    settle();
    EXPECT_TRUE(vault->isUnlocked());
    EXPECT_TRUE(onBrowser());
    EXPECT_TRUE(find<QLineEdit>(&v, "passphrase")->text().isEmpty());
}

TEST_F(VaultViewTest, TheUnlockShortcutAsksTheOwnerOnlyWhereItCan) {
    struct Case {
        const char* name;
        std::optional<std::string> method;
        bool armed;
        bool prompted;
        bool shortcutButton;
        bool rememberBox;
    };
    const Case cases[] = {
        {"armed, a prompt is available", "your login password", true, true, true, false},
        {"armed, nothing can ask", std::nullopt, true, false, false, false},
        {"not armed, a prompt is available", "your login password", false, false, false, true},
        {"not armed, nothing can ask", std::nullopt, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& item : keychain().items()) keychain().remove(item.service, item.account);
        vault = makeVault();
        storeProtected({});
        if (c.armed) {
            unlockStore();
            ASSERT_TRUE(armShortcut().has_value());
            vault->lock();
        }
        ownerMethod = c.method;
        prompts = 0;
        pendingPrompt = nullptr;
        auto& v = makeView();
        v.appeared();
        EXPECT_EQ(prompts, c.prompted ? 1 : 0);
        EXPECT_EQ(shown(&v, "unlock-with-shortcut"), c.shortcutButton);
        EXPECT_EQ(shown(&v, "remember-next"), c.rememberBox);
        EXPECT_EQ(find<QPushButton>(&v, "submit")->isDefault(), !c.shortcutButton);
        if (c.shortcutButton) {
            EXPECT_EQ(textOf(&v, "unlock-with-shortcut"), "Unlock with your login password");
        }
        if (c.rememberBox) {
            EXPECT_EQ(textOf(&v, "remember-next"), "Unlock with your login password next time");
        }
    }
}

TEST_F(VaultViewTest, ADismissedPromptIsNoFailureAndAnyOtherIsShown) {
    storeProtected({});
    unlockStore();
    ASSERT_TRUE(armShortcut().has_value());
    vault->lock();
    ownerMethod = "your login password";
    auto& v = makeView();
    v.appeared();
    EXPECT_TRUE(v.state().unlocking);
    EXPECT_FALSE(find<QPushButton>(&v, "unlock-with-shortcut")->isEnabled());
    answerPrompt(failed(VaultError::Kind::cancelled));
    EXPECT_FALSE(v.state().unlocking);
    EXPECT_FALSE(shown(&v, "gate-failure"));
    EXPECT_TRUE(find<QPushButton>(&v, "unlock-with-shortcut")->isEnabled());

    find<QPushButton>(&v, "unlock-with-shortcut")->click();
    answerPrompt(failed(VaultError::Kind::locked));
    EXPECT_EQ(v.state().gateError, VaultError{VaultError::Kind::locked}.description());
    EXPECT_TRUE(shown(&v, "gate-failure"));

    find<QPushButton>(&v, "unlock-with-shortcut")->click();
    EXPECT_FALSE(v.state().gateError.has_value());
    unlockStore();
    answerPrompt({});
    EXPECT_TRUE(onBrowser());
    EXPECT_TRUE(v.lockTimerRunning());
}

TEST_F(VaultViewTest, RememberingTheNextUnlockArmsTheShortcut) {
    storeProtected({});
    ownerMethod = "your login password";
    auto& v = makeView();
    find<QCheckBox>(&v, "remember-next")->setChecked(true);
    testing::type(&v, "passphrase", testing::goodPassphrase);
    v.submit();
    settle();
    EXPECT_TRUE(vault->isUnlocked());
    EXPECT_TRUE(vault->hasUnlockShortcut());
    EXPECT_FALSE(v.state().rememberNext);
    EXPECT_FALSE(v.state().message.has_value());
}

TEST_F(VaultViewTest, TheWindowIsOneAndLocksTheVaultWhenItCloses) {
    storeProtected({testing::apiKey("Stripe", "sk-live-1234567890")});
    VaultWindow window(dependencies());
    window.show();
    QWidget* first = window.window();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->objectName(), "pellory-vault");
    EXPECT_EQ(first->windowTitle(), "Vault");
    EXPECT_FALSE(first->windowFlags() & Qt::WindowMinimizeButtonHint);
    window.show();
    EXPECT_EQ(window.window(), first);
    EXPECT_EQ(visibility, (std::vector<bool>{true, true}));

    auto& v = *window.view();
    testing::type(&v, "passphrase", testing::goodPassphrase);
    v.submit();
    settle();
    ASSERT_TRUE(vault->isUnlocked());
    const VaultItem stripe = storedItem("Stripe");
    v.select(stripe.id);
    v.copy(stripe["key"]);
    EXPECT_EQ(pasteboardText(), "sk-live-1234567890");

    first->close();
    EXPECT_EQ(visibility, (std::vector<bool>{true, true, false}));
    EXPECT_EQ(window.lock().generation(), 1);
    EXPECT_FALSE(vault->isUnlocked());
    EXPECT_FALSE(vault->holdsKey());
    EXPECT_FALSE(v.state().selection.has_value());
    EXPECT_FALSE(v.lockTimerRunning());
    settle();  // the clipboard is read off the main thread before it is cleared
    EXPECT_NE(pasteboardText(), "sk-live-1234567890");  // the copy went with the lock

    // The frame is kept for the next run under the window's name.
    EXPECT_TRUE(defaults->string(WindowFrameAutosave::defaultsKey("pellory-vault")).has_value());

    // Closing a locked vault's window still raises the signal and locks the store.
    window.show();
    EXPECT_EQ(v.mode(), Mode::unlock);
    testing::type(&v, "passphrase", "half typed");
    window.window()->close();
    EXPECT_EQ(window.lock().generation(), 2);
    EXPECT_TRUE(find<QLineEdit>(&v, "passphrase")->text().isEmpty());
}

// Closing the window (a lock) before the keychain answered a creation: the vault is stored all
// the same, reads as created, and the gate asks for the passphrase.
TEST_F(VaultViewTest, ClosingTheWindowWhileCreatingStillStoresTheVault) {
    VaultWindow window(dependencies());
    window.show();
    auto& v = *window.view();
    ASSERT_EQ(v.mode(), Mode::create);
    testing::type(&v, "passphrase", "abcdefgh");
    testing::type(&v, "confirmation", "abcdefgh");
    v.submit();
    main.runUntilIdle();
    ASSERT_EQ(work.pending(), 1u);
    window.window()->close();
    EXPECT_FALSE(vault->isUnlocked());
    settle();

    EXPECT_EQ(v.mode(), Mode::unlock);
    EXPECT_FALSE(v.state().unlocking);
    EXPECT_FALSE(v.lockTimerRunning());
    EXPECT_TRUE(vault->exists());
    EXPECT_EQ(vault->storage().kind, VaultKeychain::Presence::Kind::sealed);
    EXPECT_EQ(vault->protection(), VaultCrypto::Protection::passphrase);
    EXPECT_FALSE(vault->isUnlocked()) << "the close locked it";
    auto stored = keychain().copy(service, VaultKeychain::envelopeAccount);
    ASSERT_TRUE(stored.has_value());
    unlockStore("abcdefgh");
}

TEST_F(VaultViewTest, AVaultWithoutPassphraseOpensOnSightAndHidesOnClose) {
    storeUnprotected({testing::apiKey("Stripe", "sk-live-1234567890")});
    VaultWindow window(dependencies());
    window.show();
    settle();
    EXPECT_TRUE(vault->isUnlocked());
    window.window()->close();
    EXPECT_FALSE(vault->isUnlocked());
    window.view()->lockNow();
    EXPECT_EQ(window.view()->mode(), Mode::hidden);
    find<QPushButton>(window.view(), "show-entries")->click();
    settle();
    EXPECT_TRUE(vault->isUnlocked());
    window.show();
    settle();
    EXPECT_TRUE(vault->isUnlocked());
}

// The keychain may wait for its unlock prompt: the window comes up at once, neutral, and takes
// the answer when it comes; typing in the gate asks the keychain nothing.
TEST_F(VaultViewTest, TheGateWaitsForTheKeychainOffTheMainThread) {
    storeProtected({});
    unlockStore();
    ASSERT_TRUE(armShortcut().has_value());
    keychain().setMainThreadGuarded(true);
    ownerMethod = "your login password";
    vault = makeVault(false);
    VaultWindow window(dependencies());
    window.show();
    auto& v = *window.view();
    EXPECT_EQ(v.mode(), Mode::checking);
    EXPECT_EQ(textOf(&v, "gate-title"), "Checking the Keyring\u2026");
    EXPECT_FALSE(shown(&v, "submit"));
    EXPECT_EQ(prompts, 0);
    settle();
    EXPECT_EQ(v.mode(), Mode::unlock);
    EXPECT_EQ(prompts, 1);  // the armed shortcut asks the owner once the keychain said it is there
    answerPrompt(failed(VaultError::Kind::cancelled));
    testing::type(&v, "passphrase", "c");
    testing::type(&v, "passphrase", "co");
    EXPECT_TRUE(shown(&v, "unlock-with-shortcut"));
    EXPECT_TRUE(find<QPushButton>(&v, "submit")->isEnabled());
}

class VaultBrowserTest : public VaultViewTest {
protected:
    void SetUp() override {
        storeProtected(
            {testing::apiKey("Stripe", "sk-live-1234567890"), testing::card("Visa", "4111 1111 1111 1111", "123")});
        unlockStore();
        makeView();
    }
    VaultField field(VaultKind kind, const std::string& id) {
        for (auto f : fields(kind))
            if (f.id == id) return f;
        ADD_FAILURE() << id;
        return {};
    }
};

TEST_F(VaultBrowserTest, ValuesAreShownMaskedUntilRevealed) {
    struct Case {
        const char* name;
        VaultField field;
        std::string value;
        std::string shown;
    };
    const std::string bullet = "\u2022";
    auto bullets = [&](int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += bullet;
        return out;
    };
    const Case cases[] = {
        {"short guarded", field(VaultKind::card, "cvv"), "12", bullets(3)},
        {"long guarded", field(VaultKind::card, "cvv"), std::string(20, '7'), bullets(8)},
        {"plain", field(VaultKind::card, "issuer"), "Northbank", "Northbank"},
        {"grouped", field(VaultKind::card, "number"), "4111 1111 1111 1111",
         Masking::mask("4111 1111 1111 1111", Masking::Style::grouped)},
        {"tail", field(VaultKind::apiKey, "key"), "sk-live-1234567890",
         Masking::mask("sk-live-1234567890", Masking::Style::tail)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(view->display(c.field, c.value).toStdString(), c.shown);
    }
    view->toggleReveal(field(VaultKind::card, "cvv"));
    EXPECT_EQ(view->display(field(VaultKind::card, "cvv"), "12").toStdString(), "12");
}

TEST_F(VaultBrowserTest, ARevealedFieldHidesItselfAfterItsDelay) {
    const VaultItem visa = storedItem("Visa");
    view->select(visa.id);
    const VaultField number = field(VaultKind::card, "number");
    const VaultField code = field(VaultKind::card, "cvv");
    view->toggleReveal(number);
    view->toggleReveal(code);
    main.advance(9s);
    EXPECT_EQ(view->state().revealed, (std::set<std::string>{"number", "cvv"}));
    main.advance(1s);
    EXPECT_EQ(view->state().revealed, (std::set<std::string>{"number"}));
    // Hidden and revealed again: the first reveal's timer still hides it.
    view->toggleReveal(number);
    view->toggleReveal(number);
    main.advance(20s);
    EXPECT_TRUE(view->state().revealed.empty());

    view->toggleReveal(number);
    view->select(storedItem("Stripe").id);
    EXPECT_TRUE(view->state().revealed.empty());
}

TEST_F(VaultBrowserTest, CopiesAreConcealedAndClearedOnlyWhileTheyAreStillThere) {
    const VaultItem stripe = storedItem("Stripe");
    view->select(stripe.id);
    auto pasteboard = platform::installedPasteboard();

    settings->setVaultLockSeconds(0);
    settings->setVaultClipboardSeconds(0);
    view->copy("first");
    EXPECT_EQ(view->state().message, "Copied. Pellory's clipboard history skipped it.");
    const auto types = pasteboard->types();
    EXPECT_NE(std::ranges::find(types, std::string(SecretClipboard::concealedType)), types.end());
    main.advance(600s);
    EXPECT_EQ(pasteboardText(), "first");

    settings->setVaultClipboardSeconds(30);
    view->copy("second");
    EXPECT_EQ(view->state().message, "Copied \u2014 the clipboard clears in 30s, and the history skipped it.");
    main.advance(10s);
    view->copy("third");  // the second's clearing finds another copy and leaves it
    main.advance(20s);
    settleClipboard();
    EXPECT_EQ(pasteboardText(), "third");
    main.advance(10s);
    // What the clipboard holds is read off the main thread before it is cleared.
    EXPECT_EQ(pasteboardText(), "third");
    settleClipboard();
    EXPECT_NE(pasteboardText(), "third");
    EXPECT_EQ(view->state().message, "The copy has been cleared from the clipboard.");

    view->copy("fourth");
    pasteboard->setString("the user's own", false);
    main.advance(30s);
    settleClipboard();
    EXPECT_EQ(pasteboardText(), "the user's own");
    EXPECT_NE(view->state().message, "The copy has been cleared from the clipboard.");
}

// "Clear the clipboard after: Never" keeps the copy through a lock and the window's closing; a
// timed copy goes with either.
TEST_F(VaultBrowserTest, ACopyKeptForeverOutlivesTheLockAndTheWindow) {
    view->select(storedItem("Stripe").id);
    settings->setVaultClipboardSeconds(30);
    view->copy("timed");
    settings->setVaultClipboardSeconds(0);
    view->copy("kept");
    find<QAbstractButton>(view.get(), "lock")->click();
    ASSERT_FALSE(vault->isUnlocked());
    settleClipboard();
    EXPECT_EQ(pasteboardText(), "kept");
    main.advance(60s);
    settleClipboard();
    EXPECT_EQ(pasteboardText(), "kept");
    view.reset();
    settleClipboard();
    EXPECT_EQ(pasteboardText(), "kept");

    unlockStore();
    makeView();
    view->select(storedItem("Stripe").id);
    settings->setVaultClipboardSeconds(30);
    view->copy("timed");
    find<QAbstractButton>(view.get(), "lock")->click();
    settleClipboard();
    EXPECT_NE(pasteboardText(), "timed") << "a timed copy is cleared when the vault locks";
    unlockStore();
    makeView();
    view->select(storedItem("Stripe").id);
    view->copy("timed again");
    view.reset();
    settleClipboard();
    EXPECT_NE(pasteboardText(), "timed again") << "and when its window closes";
}

TEST_F(VaultBrowserTest, TheAutoLockWaitsItsPeriodAndAnOpenEditorPutsItOffThreeTimes) {
    settings->setVaultLockSeconds(0);
    view->restartLockTimer();
    EXPECT_FALSE(view->lockTimerRunning());
    main.advance(3600s);
    EXPECT_TRUE(vault->isUnlocked());

    settings->setVaultLockSeconds(60);
    view->restartLockTimer();
    main.advance(59s);
    EXPECT_TRUE(vault->isUnlocked());
    view->copy("x");  // a copy starts the period afresh
    main.advance(59s);
    EXPECT_TRUE(vault->isUnlocked());
    main.advance(1s);
    EXPECT_FALSE(vault->isUnlocked());
    EXPECT_FALSE(onBrowser());

    unlockStore();
    view->restartLockTimer();
    view->beginAdd(VaultKind::apiKey);
    ASSERT_NE(view->editor(), nullptr);
    for (int deferral = 1; deferral <= 3; ++deferral) {
        main.advance(60s);
        EXPECT_TRUE(vault->isUnlocked()) << deferral;
        EXPECT_EQ(view->state().deferrals, deferral);
    }
    main.advance(60s);
    EXPECT_FALSE(vault->isUnlocked());
    EXPECT_EQ(view->editor(), nullptr);
    EXPECT_FALSE(view->state().editing.has_value());
    EXPECT_EQ(view->state().deferrals, 0);
}

TEST_F(VaultBrowserTest, ClosingTheEditorResetsTheDeferralsAndRestartsThePeriod) {
    settings->setVaultLockSeconds(60);
    view->restartLockTimer();
    view->beginAdd(VaultKind::bank);
    main.advance(60s);
    main.advance(30s);
    EXPECT_EQ(view->state().deferrals, 1);
    view->editor()->reject();
    main.runUntilIdle();
    EXPECT_EQ(view->state().deferrals, 0);
    main.advance(59s);
    EXPECT_TRUE(vault->isUnlocked());
    main.advance(1s);
    EXPECT_FALSE(vault->isUnlocked());
}

TEST_F(VaultBrowserTest, ANewEntryIsSavedSelectedAndShownMasked) {
    view->beginAdd(VaultKind::card);
    VaultEditor* editor = view->editor();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(textOf(editor, "save"), "Add");
    testing::type(editor, "number", "");
    find<QLineEdit>(editor, "number")->textEdited("4242-4242-4242-4242");
    find<QLineEdit>(editor, "cvv")->textEdited("999");
    find<QPushButton>(editor, "save")->click();
    main.runUntilIdle();
    // The sheet stays until the keyring took the entry.
    EXPECT_EQ(view->editor(), editor);
    EXPECT_EQ(vault->items().size(), 2u);
    settle();
    EXPECT_EQ(view->editor(), nullptr);
    ASSERT_EQ(vault->items().size(), 3u);
    const VaultItem& added = vault->items().back();
    EXPECT_EQ(added["number"], "4242 4242 4242 4242");
    EXPECT_EQ(view->state().selection, added.id);
    auto* row = find(view.get(), "field-number");
    EXPECT_EQ(textOf(row, "value"), Masking::mask("4242 4242 4242 4242", Masking::Style::grouped).c_str());
    EXPECT_FALSE(view->findChild<QWidget*>(QStringLiteral("field-expiry")));  // empty: no row
}

TEST_F(VaultBrowserTest, DeletingAsksFirstAndLeavesNothingSelected) {
    const VaultItem stripe = storedItem("Stripe");
    EXPECT_FALSE(find<QAbstractButton>(view.get(), "delete")->isEnabled());
    view->select(stripe.id);
    EXPECT_TRUE(find<QAbstractButton>(view.get(), "delete")->isEnabled());

    view->askToDelete();
    ASSERT_NE(view->deleteConfirmation(), nullptr);
    EXPECT_EQ(view->deleteConfirmation()->text(), "Delete \u201cStripe\u201d?");
    view->deleteConfirmation()->reject();
    main.runUntilIdle();
    EXPECT_FALSE(view->state().confirmingDelete.has_value());
    EXPECT_EQ(vault->items().size(), 2u);

    view->askToDelete();
    find<QPushButton>(view->deleteConfirmation(), "confirm-delete")->click();
    main.runUntilIdle();
    EXPECT_EQ(vault->items().size(), 2u);  // until the keyring answers
    settle();
    EXPECT_EQ(vault->items().size(), 1u);
    EXPECT_FALSE(view->state().selection.has_value());
    EXPECT_TRUE(shown(view.get(), "nothing-selected"));

    view->select(storedItem("Visa").id);
    view->deleteItem(storedItem("Visa"));
    settle();
    EXPECT_TRUE(shown(view.get(), "nothing-stored"));
}

TEST_F(VaultBrowserTest, TheLockButtonLocksAndForgetsWhatWasShown) {
    view->select(storedItem("Visa").id);
    view->toggleReveal(field(VaultKind::card, "number"));
    find<QAbstractButton>(view.get(), "lock")->click();
    EXPECT_FALSE(vault->isUnlocked());
    EXPECT_FALSE(view->state().selection.has_value());
    EXPECT_TRUE(view->state().revealed.empty());
    EXPECT_FALSE(view->lockTimerRunning());
    EXPECT_EQ(view->mode(), Mode::unlock);
}

TEST_F(VaultBrowserTest, AFailedSaveKeepsTheEditorOpenWithItsSentence) {
    view->beginAdd(VaultKind::apiKey);
    VaultEditor* editor = view->editor();
    find<QLineEdit>(editor, "name")->textEdited("Later");
    vault->lock();  // the store refuses now; the editor closes with the lock
    EXPECT_EQ(view->editor(), nullptr);

    unlockStore();
    view->beginAdd(VaultKind::apiKey);
    editor = view->editor();
    find<QLineEdit>(editor, "name")->textEdited("Later");
    keychain().setFailure(SimKeychain::Operation::update, KeychainStatus::interactionNotAllowed);
    keychain().setFailure(SimKeychain::Operation::add, KeychainStatus::interactionNotAllowed);
    editor->save();
    // Save waits for the keyring's answer, the sheet still open.
    EXPECT_TRUE(editor->isSaving());
    EXPECT_FALSE(find<QPushButton>(editor, "save")->isEnabled());
    settle();
    EXPECT_EQ(view->editor(), editor);
    EXPECT_FALSE(editor->isSaving());
    ASSERT_TRUE(editor->failure().has_value());
    EXPECT_TRUE(shown(editor, "save-failure"));
    EXPECT_EQ(editor->draft().title, "Later");
    EXPECT_EQ(vault->items().size(), 2u);
}

// A view or pane that goes while the vault works for it: the work still ends in the vault, its
// answer lands on nothing, and no timer of the view fires.
TEST_F(VaultBrowserTest, AViewOrPaneGoneBeforeTheVaultAnswersIsLeftAlone) {
    struct Case {
        const char* name;
        // Makes the owner and asks the vault something for it.
        std::function<std::unique_ptr<QWidget>()> start;
        // What the user finds once everything ran; it may answer the owner's prompt first.
        std::function<void()> check;
    };
    settings->setVaultClipboardSeconds(30);
    bool answered = false;
    const auto newView = [this] { return std::make_unique<VaultView>(dependencies(), lock); };
    const auto newPane = [this] {
        if (!vault->isUnlocked()) unlockStore();
        return std::make_unique<VaultPane>(dependencies(), [] {});
    };
    const Case cases[] = {
        {"a view saving an entry",
         [&] {
             auto v = newView();
             v->save(testing::apiKey("Later", "sk-later"),
                     [&answered](std::optional<std::string>) { answered = true; });
             return v;
         },
         [&] {
             EXPECT_EQ(vault->items().size(), 3u);
             EXPECT_FALSE(answered);
         }},
        {"a view deleting an entry",
         [&] {
             auto v = newView();
             v->deleteItem(storedItem("Later"));
             return v;
         },
         [&] { EXPECT_EQ(vault->items().size(), 2u); }},
        {"a view with a field revealed, a timed copy and the auto-lock running",
         [&] {
             auto v = newView();
             v->select(storedItem("Visa").id);
             v->toggleReveal(field(VaultKind::card, "number"));
             v->copy("4111 1111 1111 1111");
             return v;
         },
         [&] {
             EXPECT_TRUE(vault->isUnlocked());
             EXPECT_NE(pasteboardText(), "4111 1111 1111 1111");
         }},
        {"a view unlocking with the passphrase",
         [&] {
             vault->lock();
             auto v = newView();
             testing::type(v.get(), "passphrase", testing::goodPassphrase);
             v->submit();
             return v;
         },
         [&] { EXPECT_TRUE(vault->isUnlocked()); }},
        {"a view waiting for the owner's prompt",
         [&] {
             vault->lock();
             auto v = newView();
             v->unlockWithShortcut();
             return v;
         },
         [&] {
             answerPrompt(failed(VaultError::Kind::cancelled));
             EXPECT_FALSE(vault->isUnlocked());
         }},
        {"a pane arming the shortcut",
         [&] {
             auto p = newPane();
             testing::type(p.get(), "shortcut-passphrase", testing::goodPassphrase);
             p->armShortcut();
             return p;
         },
         [&] { EXPECT_TRUE(vault->hasUnlockShortcut()); }},
        {"a pane setting a new passphrase",
         [&] {
             auto p = newPane();
             testing::type(p.get(), "new-passphrase", "abcdefgh");
             testing::type(p.get(), "repeat-passphrase", "abcdefgh");
             p->changePassphrase();
             return p;
         },
         [&] {
             vault->lock();
             unlockStore("abcdefgh");
         }},
    };
    view.reset();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto owner = c.start();
        main.runUntilIdle();
        owner.reset();
        settle();
        main.advance(600s);
        c.check();
    }
}

class VaultEditorTest : public ::testing::Test {};

TEST_F(VaultEditorTest, BlankEntriesCannotBeSavedAndValuesAreTidiedOnlyOnSaving) {
    std::optional<VaultItem> saved;
    auto onSave = [&](VaultItem item, VaultEditor::Answer answered) {
        saved = std::move(item);
        answered(std::nullopt);
    };
    VaultEditor editor(true, VaultItem{platform::UUID::random(), VaultKind::apiKey, {}, {}, {}}, std::nullopt, onSave);
    EXPECT_TRUE(editor.isBlank());
    EXPECT_FALSE(find<QPushButton>(&editor, "save")->isEnabled());
    editor.setTitle("   ");
    EXPECT_TRUE(editor.isBlank());
    editor.setTitle("");
    find<QLineEdit>(&editor, "service")->textEdited("  Stripe  ");
    EXPECT_FALSE(editor.isBlank());
    EXPECT_EQ(editor.draft()["service"], "  Stripe  ");
    editor.save();
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ((*saved)["service"], "Stripe");
    EXPECT_EQ(saved->title, "");
    EXPECT_EQ(saved->effectiveTitle(), "Stripe");
}

TEST_F(VaultEditorTest, CardNumbersAreCheckedAndExpiriesReshaped) {
    struct Case {
        const char* number;
        bool warned;
    };
    const Case cases[] = {
        {"12345678901", false},          // eleven digits: too few to judge
        {"4111 1111 1111 1111", false},  // passes the checksum
        {"4111 1111 1111 1112", true},  {"123456789012", true}, {"", false},
    };
    VaultEditor editor(false, VaultItem{platform::UUID::random(), VaultKind::card, {}, {}, {}}, std::nullopt,
                       [](VaultItem, VaultEditor::Answer answered) { answered(std::nullopt); });
    EXPECT_EQ(textOf(&editor, "save"), "Save");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        find<QLineEdit>(&editor, "number")->textEdited(QString::fromLatin1(c.number));
        EXPECT_EQ(editor.cardWarning().has_value(), c.warned);
        EXPECT_EQ(shown(&editor, "card-warning"), c.warned);
    }
    auto* expiry = find<QLineEdit>(&editor, "expiry");
    expiry->setFocus();
    QTest::keyClicks(expiry, "1225");
    EXPECT_EQ(editor.draft()["expiry"], "12/25");
    EXPECT_EQ(expiry->text(), "12/25");
}

TEST_F(VaultEditorTest, TheFooterSaysHowTheEntryIsKept) {
    EXPECT_EQ(VaultEditor::footerText(VaultCrypto::Protection::passphrase),
              "Encrypted with your passphrase, on this computer only.");
    EXPECT_EQ(VaultEditor::footerText(VaultCrypto::Protection::unprotected),
              "Stored without a passphrase, in this computer's keyring only.");
}

}  // namespace
}  // namespace pellory
