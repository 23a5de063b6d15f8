// The vault's owners on screen (the window's view, its editor, the settings pane) going before
// the vault answered what they asked.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <functional>
#include <memory>

#include "Pellory/vault/VaultEditor.h"
#include "Pellory/vault/VaultPane.h"
#include "Pellory/vault/VaultView.h"
#include "Pellory/vault/tests/VaultFixture.h"
#include "PlatformKit/keychain/SimKeychain.h"

namespace pellory {
namespace {

using testing::find;

class VaultOwnersTest : public testing::VaultFixture {
protected:
    std::unique_ptr<VaultView> makeView() { return std::make_unique<VaultView>(dependencies(), lock); }
    std::unique_ptr<VaultPane> makePane() { return std::make_unique<VaultPane>(dependencies(), [] {}); }
    std::optional<VaultCrypto::Envelope> storedEnvelope() {
        auto stored = keychain().copy(service, VaultKeychain::envelopeAccount);
        if (!stored) return std::nullopt;
        auto decoded = VaultCrypto::decodeEnvelope(*stored);
        return decoded ? std::optional(*decoded) : std::nullopt;
    }

    VaultLockSignal lock;
};

// The answer finds nothing of the owner that went (no crash, nothing shown), and what it asked
// to be written is written.
TEST_F(VaultOwnersTest, AnOwnerGoneBeforeItsAnswerGetsNothingAndItsWriteIsDone) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::function<std::unique_ptr<QWidget>()> ask;  // makes the owner, which asks the vault
        std::function<void()> check;
    };
    const Case cases[] = {
        {"the gate creating", [] {},
         [&] {
             auto view = makeView();
             testing::type(view.get(), "passphrase", "abcdefgh");
             testing::type(view.get(), "confirmation", "abcdefgh");
             view->submit();
             return std::unique_ptr<QWidget>(std::move(view));
         },
         [&] {
             EXPECT_TRUE(vault->exists());
             EXPECT_TRUE(vault->isUnlocked());
             ASSERT_TRUE(storedEnvelope().has_value());
             EXPECT_EQ(storedEnvelope()->protection, VaultCrypto::Protection::passphrase);
         }},
        {"the gate unlocking", [&] { storeProtected({testing::apiKey("Stripe", "sk-1")}); },
         [&] {
             auto view = makeView();
             testing::type(view.get(), "passphrase", testing::goodPassphrase);
             view->submit();
             return std::unique_ptr<QWidget>(std::move(view));
         },
         [&] { EXPECT_EQ(vault->items().size(), 1u); }},
        {"the editor saving",
         [&] {
             storeProtected({testing::apiKey("Stripe", "sk-1")});
             unlockStore();
         },
         [&] {
             auto view = makeView();
             view->beginAdd(VaultKind::apiKey);
             find<QLineEdit>(view->editor(), "name")->textEdited("Later");
             view->editor()->save();
             return std::unique_ptr<QWidget>(std::move(view));
         },
         [&] {
             EXPECT_EQ(vault->items().size(), 2u);
             auto stored = storedEnvelope();
             ASSERT_TRUE(stored.has_value());
             auto key = VaultCrypto::unlock(*stored, testing::goodPassphrase);
             ASSERT_TRUE(key.has_value());
             EXPECT_EQ(VaultCrypto::items(*stored, *key)->items.size(), 2u);
         }},
        {"the pane setting a passphrase",
         [&] {
             storeUnprotected({});
             openStore();
         },
         [&] {
             auto pane = makePane();
             find<QCheckBox>(pane.get(), "ask-for-passphrase")->click();
             testing::type(pane.get(), "new-passphrase", "abcdefgh");
             testing::type(pane.get(), "repeat-passphrase", "abcdefgh");
             find<QPushButton>(pane.get(), "set-passphrase")->click();
             return std::unique_ptr<QWidget>(std::move(pane));
         },
         [&] {
             EXPECT_EQ(vault->protection(), VaultCrypto::Protection::passphrase);
             ASSERT_TRUE(storedEnvelope().has_value());
             EXPECT_TRUE(VaultCrypto::unlock(*storedEnvelope(), "abcdefgh").has_value());
         }},
        {"the pane erasing", [&] { storeProtected({testing::apiKey("Stripe", "sk-1")}); },
         [&] {
             auto pane = makePane();
             pane->askToErase();
             find<QPushButton>(pane->confirmation(), "confirm")->click();
             return std::unique_ptr<QWidget>(std::move(pane));
         },
         [&] {
             EXPECT_FALSE(vault->exists());
             EXPECT_FALSE(storedEnvelope().has_value());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& held : keychain().items()) keychain().remove(held.service, held.account);
        vault = makeVault();
        c.arrange();
        auto owner = c.ask();
        main.runUntilIdle();
        ASSERT_GT(work.pending(), 0u) << "the vault's answer is still to come";
        owner.reset();
        settle();
        c.check();
    }
}

}  // namespace
}  // namespace pellory
