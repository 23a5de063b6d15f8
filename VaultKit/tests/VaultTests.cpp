#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/keychain/SimKeychain.h"
#include "PlatformKit/testing/ManualWork.h"
#include "PlatformKit/testing/SimPlatform.h"
#include "VaultKit/Vault.h"

namespace pellory {

void PrintTo(const VaultStoreError& error, std::ostream* out) { *out << error.description(); }

namespace {

using platform::KeychainStatus;
using platform::SimKeychain;
using Presence = VaultKeychain::Presence;
namespace VC = VaultCrypto;

VaultStoreError err(VC::Failure f) { return {f}; }
VaultStoreError err(VaultError::Kind k) { return {VaultError{k}}; }

VaultItem item(std::string title) {
    return VaultItem{platform::UUID::random(), VaultKind::apiKey, std::move(title), {{"key", "sk-" + title}}, {}};
}

std::vector<std::string> titles(const std::vector<VaultItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.title);
    std::sort(out.begin(), out.end());
    return out;
}

class VaultTest : public ::testing::Test {
protected:
    std::shared_ptr<Vault> makeVault() {
        Vault::Options options;
        options.rounds = VC::minimumIterations;  // the fewest a stored vault may declare
        auto vault = Vault::make(VaultKeychain(service), options);
        settle();  // its first read of the keychain
        return vault;
    }

    // Runs the work held (each job on a thread of its own) and the main queue until neither has any.
    void settle() {
        do {
            work_.runAll();
            loop_.runUntilIdle();
        } while (work_.pending() > 0);
    }

    // Starts an asynchronous operation, lets everything finish and gives its result.
    template <class Start>
    Vault::Result finish(Start start) {
        std::optional<Vault::Result> result;
        start([&](Vault::Result r) { result = std::move(r); });
        settle();
        EXPECT_TRUE(result.has_value());
        return result.value_or(Vault::Result{});
    }

    Vault::Result create(Vault& v, std::optional<std::string> pw) {
        return finish([&](auto done) { v.create(std::move(pw), done); });
    }
    Vault::Result unlock(Vault& v, std::string pw) {
        return finish([&](auto done) { v.unlock(std::move(pw), done); });
    }
    Vault::Result change(Vault& v, std::optional<std::string> pw) {
        return finish([&](auto done) { v.setProtection(std::move(pw), done); });
    }
    Vault::Result arm(Vault& v, std::string pw) {
        return finish([&](auto done) { v.armUnlockShortcut(std::move(pw), done); });
    }
    Vault::Result open(Vault& v) {
        return finish([&](auto done) { v.open(done); });
    }
    Vault::Result save(Vault& v, VaultItem i) {
        return finish([&](auto done) { v.save(std::move(i), done); });
    }
    Vault::Result remove(Vault& v, const platform::UUID& id) {
        return finish([&](auto done) { v.delete_(id, done); });
    }
    Vault::Result erase(Vault& v) {
        return finish([&](auto done) { v.eraseEverything(done); });
    }
    std::expected<Vault::MergeCounts, VaultStoreError> merge(Vault& v, std::vector<VaultItem> incoming) {
        std::optional<std::expected<Vault::MergeCounts, VaultStoreError>> result;
        v.merge(std::move(incoming), [&](auto r) { result = std::move(r); });
        settle();
        EXPECT_TRUE(result.has_value());
        return result.value_or(Vault::MergeCounts{});
    }

    // What a fresh store finds in the keychain with this passphrase.
    std::vector<std::string> storedTitles(const std::string& pw) {
        auto v = makeVault();
        EXPECT_TRUE(unlock(*v, pw).has_value());
        return titles(v->items());
    }

    SimKeychain& sim() { return platform_.keychain(); }
    std::string storedEnvelope() {
        for (const auto& i : sim().items())
            if (i.service == service && i.account == "envelope") return i.data;
        return {};
    }

    const std::string service = "test.vault";
    platform::testing::SimPlatform platform_;
    platform::ManualMainLoop loop_;
    // The vault's work waits until the test runs it, so the test decides what happens meanwhile.
    platform::testing::ManualWork work_;
};

TEST_F(VaultTest, CreateLockAndUnlock) {
    auto v = makeVault();
    EXPECT_EQ(v->storage().kind, Presence::Kind::none);
    ASSERT_TRUE(create(*v, "pw").has_value());
    EXPECT_TRUE(v->isUnlocked());
    EXPECT_TRUE(v->holdsKey());
    EXPECT_EQ(v->protection(), VC::Protection::passphrase);
    EXPECT_TRUE(v->exists());
    EXPECT_EQ(VC::decodeEnvelope(storedEnvelope())->iterations, VC::minimumIterations);
    ASSERT_TRUE(save(*v, item("a")).has_value());

    v->lock();
    EXPECT_FALSE(v->isUnlocked());
    EXPECT_FALSE(v->holdsKey());
    EXPECT_TRUE(v->items().empty());

    EXPECT_EQ(unlock(*v, "PW").error(), err(VC::wrongPassphrase));
    EXPECT_EQ(v->lastError(), "That passphrase does not open this vault.");
    EXPECT_FALSE(v->isUnlocked());
    EXPECT_FALSE(v->holdsKey());

    ASSERT_TRUE(unlock(*v, "pw").has_value());
    EXPECT_EQ(titles(v->items()), std::vector<std::string>{"a"});
    EXPECT_EQ(v->lastError(), std::nullopt);
}

TEST_F(VaultTest, DerivesOnTheVaultsWorkQueue) {
    auto v = makeVault();
    std::optional<Vault::Result> result;
    v->create("pw", [&](Vault::Result r) { result = r; });
    loop_.runUntilIdle();
    EXPECT_FALSE(result.has_value());
    EXPECT_EQ(work_.pendingQueues(), std::vector<std::string>{"com.veskor.pellory.vault"});
    EXPECT_TRUE(sim().items().empty());
    settle();
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->has_value());
    EXPECT_TRUE(v->isUnlocked());
}

TEST_F(VaultTest, UnlockWithNothingStored) {
    auto v = makeVault();
    EXPECT_EQ(unlock(*v, "pw").error(), err(VaultError::Kind::notFound));
    EXPECT_EQ(v->storage().kind, Presence::Kind::none);
    EXPECT_EQ(v->protection(), std::nullopt);
    EXPECT_EQ(v->lastError(), "There is no vault stored on this computer yet.");
}

TEST_F(VaultTest, CreateOverAStoredItemSaysWhatIsThere) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        VaultStoreError expected;
        Presence::Kind storage;
    };
    const Case cases[] = {
        {"readable", [&] { sim().add(service, "envelope", VC::encode(*VC::makeUnprotectedEnvelope({}))); },
         err(VaultError::Kind::alreadyStored), Presence::Kind::sealed},
        {"damaged", [&] { sim().add(service, "envelope", "garbage"); }, err(VaultError::Kind::unreadable),
         Presence::Kind::unreadable},
        {"keyring locked",
         [&] { sim().setFailure(SimKeychain::Operation::copy, KeychainStatus::interactionNotAllowed); },
         err(VaultError::Kind::locked), Presence::Kind::unavailable},
        {"keyring unreachable", [&] { sim().setFailure(SimKeychain::Operation::copy, KeychainStatus::unavailable); },
         err(VaultError::Kind::unreachable), Presence::Kind::unavailable},
    };
    for (const auto& c : cases) {
        for (const auto& i : sim().items()) sim().remove(i.service, i.account);
        sim().setFailure(SimKeychain::Operation::copy, std::nullopt);
        auto v = makeVault();
        c.arrange();
        auto before = sim().items();
        EXPECT_EQ(create(*v, "pw").error(), c.expected) << c.name;
        EXPECT_EQ(create(*v, std::nullopt).error(), c.expected) << c.name;
        EXPECT_EQ(v->storage().kind, c.storage) << c.name;
        EXPECT_FALSE(v->isUnlocked()) << c.name;
        EXPECT_EQ(sim().items(), before) << c.name;
    }
    EXPECT_EQ(err(VaultError::Kind::alreadyStored).description(), "A vault is already stored on this computer.");
}

TEST_F(VaultTest, LockDuringUnlockLeavesNoKey) {
    auto v = makeVault();
    ASSERT_TRUE(create(*v, "pw").has_value());
    ASSERT_TRUE(save(*v, item("a")).has_value());
    v->lock();
    std::optional<Vault::Result> result;
    v->unlock("pw", [&](Vault::Result r) { result = r; });
    v->lock();
    settle();
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->has_value());
    EXPECT_FALSE(v->isUnlocked());
    EXPECT_FALSE(v->holdsKey());
    EXPECT_TRUE(v->items().empty());
}

TEST_F(VaultTest, EraseDuringCreateRecreatesNothing) {
    auto v = makeVault();
    std::optional<Vault::Result> result;
    v->create("pw", [&](Vault::Result r) { result = r; });
    ASSERT_TRUE(erase(*v).has_value());
    settle();
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(sim().items().empty());
    EXPECT_FALSE(v->isUnlocked());
    EXPECT_FALSE(v->holdsKey());
    EXPECT_EQ(v->storage().kind, Presence::Kind::none);
}

// A creation is one write: a lock (the window closing) or the vault going before the keychain
// answered still leaves the vault stored, and success is told only of a stored vault.
TEST_F(VaultTest, CreationIsStoredWhateverHappensMeanwhile) {
    struct Case {
        const char* name;
        std::optional<std::string> passphrase;
        bool vaultGoes;
    };
    const Case cases[] = {
        {"locked, with a passphrase", "pw", false},
        {"locked, unprotected", std::nullopt, false},
        {"the vault gone", "pw", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& i : sim().items()) sim().remove(i.service, i.account);
        auto v = makeVault();
        std::optional<Vault::Result> result;
        v->create(c.passphrase, [&](Vault::Result r) { result = r; });
        loop_.runUntilIdle();
        ASSERT_EQ(work_.pending(), 1u) << "the keychain has not answered yet";
        v->lock();
        if (c.vaultGoes) v.reset();
        settle();

        const auto expected = c.passphrase ? VC::Protection::passphrase : VC::Protection::unprotected;
        auto stored = VC::decodeEnvelope(storedEnvelope());
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(stored->protection, expected);
        if (v) {
            ASSERT_TRUE(result.has_value());
            EXPECT_TRUE(result->has_value());
            EXPECT_TRUE(v->exists());
            EXPECT_EQ(v->protection(), expected);
            EXPECT_FALSE(v->isUnlocked());
            EXPECT_FALSE(v->holdsKey());
        } else {
            EXPECT_FALSE(result.has_value()) << "nobody is left to tell";
        }
        auto fresh = makeVault();
        EXPECT_TRUE(fresh->exists());
        if (c.passphrase) {
            EXPECT_TRUE(unlock(*fresh, *c.passphrase).has_value());
        }
    }
}

TEST_F(VaultTest, LockDuringPassphraseChangeKeepsTheOldPassphrase) {
    auto v = makeVault();
    ASSERT_TRUE(create(*v, "old").has_value());
    ASSERT_TRUE(save(*v, item("a")).has_value());
    std::optional<Vault::Result> result;
    v->changePassphrase("new", [&](Vault::Result r) { result = r; });
    v->lock();
    settle();
    EXPECT_EQ(result->error(), err(VC::locked));
    EXPECT_FALSE(v->holdsKey());
    EXPECT_EQ(storedTitles("old"), std::vector<std::string>{"a"});
}

// Edits made while the new key is derived are neither lost nor brought back.
TEST_F(VaultTest, EditsDuringPassphraseChangeSurviveIt) {
    auto v = makeVault();
    ASSERT_TRUE(create(*v, "old").has_value());
    VaultItem a = item("a");
    ASSERT_TRUE(save(*v, a).has_value());
    ASSERT_TRUE(save(*v, item("b")).has_value());

    std::optional<Vault::Result> changed;
    v->changePassphrase("new", [&](Vault::Result r) { changed = r; });
    ASSERT_TRUE(save(*v, item("c")).has_value());
    ASSERT_TRUE(remove(*v, a.id).has_value());
    ASSERT_TRUE(merge(*v, {item("d")}).has_value());
    settle();
    ASSERT_TRUE(changed->has_value());
    EXPECT_EQ(titles(v->items()), (std::vector<std::string>{"b", "c", "d"}));

    // Later writes go under the new key too.
    ASSERT_TRUE(save(*v, item("e")).has_value());
    EXPECT_EQ(storedTitles("new"), (std::vector<std::string>{"b", "c", "d", "e"}));
    auto stale = makeVault();
    EXPECT_EQ(unlock(*stale, "old").error(), err(VC::wrongPassphrase));
}

// An unlock asked for during a passphrase change reads the envelope the change wrote.
TEST_F(VaultTest, OperationsRunInTheOrderAsked) {
    auto v = makeVault();
    ASSERT_TRUE(create(*v, "old").has_value());
    ASSERT_TRUE(save(*v, item("a")).has_value());
    std::vector<std::string> order;
    v->changePassphrase("new", [&](Vault::Result r) { order.push_back(r ? "change" : "change failed"); });
    v->unlock("new", [&](Vault::Result r) { order.push_back(r ? "unlock" : "unlock failed"); });
    v->create(std::nullopt, [&](Vault::Result r) { order.push_back(r ? "create" : r.error().description()); });
    settle();
    EXPECT_EQ(order, (std::vector<std::string>{"change", "unlock", "A vault is already stored on this computer."}));
    ASSERT_TRUE(save(*v, item("b")).has_value());
    EXPECT_EQ(storedTitles("new"), (std::vector<std::string>{"a", "b"}));
}

TEST_F(VaultTest, SaveDeleteAndMerge) {
    auto v = makeVault();
    ASSERT_TRUE(create(*v, std::nullopt).has_value());
    VaultItem a = item("a");
    ASSERT_TRUE(save(*v, a).has_value());
    ASSERT_TRUE(save(*v, item("b")).has_value());
    loop_.advance(std::chrono::seconds(5));
    a.title = "a2";
    ASSERT_TRUE(save(*v, a).has_value());
    EXPECT_EQ(v->items().back().title, "a2");
    EXPECT_EQ(v->items().back().updated, loop_.clock().now());
    EXPECT_EQ(v->items().size(), 2u);

    std::string before = storedEnvelope();
    ASSERT_TRUE(remove(*v, platform::UUID::random()).has_value());
    EXPECT_EQ(v->items().size(), 2u);
    EXPECT_EQ(storedEnvelope(), before);  // unprotected: the same list writes the same bytes

    EXPECT_EQ(merge(*v, {}), (Vault::MergeCounts{0, 0}));
    VaultItem fresh = item("f");
    VaultItem later = fresh;
    later.title = "f2";
    EXPECT_EQ(merge(*v, {v->items()[0], fresh, later}), (Vault::MergeCounts{1, 2}));
    EXPECT_EQ(titles(v->items()), (std::vector<std::string>{"a2", "b", "f2"}));

    sim().failNext(SimKeychain::Operation::update, KeychainStatus::ioError);
    EXPECT_FALSE(save(*v, item("lost")).has_value());
    EXPECT_EQ(titles(v->items()), (std::vector<std::string>{"a2", "b", "f2"}));
    EXPECT_EQ(v->lastError(), VaultError(VaultError::Kind::keychain, KeychainStatus::ioError).description());

    v->lock();
    EXPECT_EQ(v->lastError(), std::nullopt);
    EXPECT_EQ(save(*v, item("x")).error(), err(VC::locked));
    EXPECT_EQ(remove(*v, a.id).error(), err(VC::locked));
    EXPECT_EQ(merge(*v, {}).error(), err(VC::locked));
    EXPECT_EQ(v->lastError(), std::nullopt);
}

TEST_F(VaultTest, RecordOfUnknownKindIsWrittenBack) {
    const std::string foreign =
        R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","kind":"passport","title":"P","values":{"n":"X1"},"updated":3})";
    VC::Envelope envelope = *VC::makeUnprotectedEnvelope({item("a")}, {foreign});
    sim().add(service, "envelope", VC::encode(envelope));
    auto v = makeVault();
    ASSERT_TRUE(open(*v).has_value());
    EXPECT_EQ(titles(v->items()), std::vector<std::string>{"a"});
    ASSERT_TRUE(save(*v, item("b")).has_value());
    ASSERT_TRUE(change(*v, "pw").has_value());
    ASSERT_TRUE(save(*v, item("c")).has_value());

    auto stored = *VC::decodeEnvelope(storedEnvelope());
    auto records = VC::items(stored, *VC::unlock(stored, "pw"));
    ASSERT_TRUE(records.has_value());
    EXPECT_EQ(records->kept, std::vector<std::string>{foreign});
    EXPECT_EQ(titles(records->items), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(VaultTest, OpenAndProtectionChanges) {
    auto v = makeVault();
    ASSERT_TRUE(create(*v, "pw").has_value());
    v->lock();
    EXPECT_EQ(open(*v).error(), err(VC::wrongPassphrase));
    ASSERT_TRUE(unlock(*v, "pw").has_value());

    ASSERT_TRUE(arm(*v, "pw").has_value());
    EXPECT_TRUE(v->hasUnlockShortcut());
    // Removing protection disarms first, even when the write then fails.
    sim().failNext(SimKeychain::Operation::update, KeychainStatus::ioError);
    EXPECT_FALSE(change(*v, std::nullopt).has_value());
    EXPECT_EQ(v->protection(), VC::Protection::passphrase);
    EXPECT_FALSE(v->hasUnlockShortcut());

    ASSERT_TRUE(change(*v, std::nullopt).has_value());
    EXPECT_EQ(v->protection(), VC::Protection::unprotected);
    EXPECT_FALSE(v->holdsKey());
    sim().add(service, "vault-key-shortcut", "pw");
    EXPECT_FALSE(v->hasUnlockShortcut());
    v->lock();
    ASSERT_TRUE(open(*v).has_value());

    ASSERT_TRUE(change(*v, "second").has_value());
    EXPECT_EQ(v->protection(), VC::Protection::passphrase);
    EXPECT_FALSE(VaultUnlockShortcut::isArmed(service));
    v->lock();
    EXPECT_EQ(change(*v, "third").error(), err(VC::locked));
}

TEST_F(VaultTest, ArmingFailuresAreToldApart) {
    auto v = makeVault();
    EXPECT_EQ(arm(*v, "pw").error(), err(VC::locked));
    ASSERT_TRUE(create(*v, "pw").has_value());
    EXPECT_EQ(arm(*v, "wrong").error(), err(VC::wrongPassphrase));
    sim().failNext(SimKeychain::Operation::add, KeychainStatus::interactionNotAllowed);
    EXPECT_EQ(arm(*v, "pw").error(), err(VaultError::Kind::locked));
    EXPECT_FALSE(VaultUnlockShortcut::isArmed(service));
    EXPECT_EQ(v->lastError(), std::nullopt);
}

TEST_F(VaultTest, StartUp) {
    sim().add(service, "vault-key-shortcut", "pw");
    makeVault();
    EXPECT_FALSE(VaultUnlockShortcut::isArmed(service));

    sim().add(service, "vault-key-shortcut", "pw");
    sim().add(service, "envelope", "damaged");
    auto damaged = makeVault();
    EXPECT_TRUE(VaultUnlockShortcut::isArmed(service));
    EXPECT_FALSE(damaged->exists());
    EXPECT_EQ(damaged->protection(), std::nullopt);
    sim().remove(service, "envelope");

    // A locked keychain at start is shown as such and read again on retry; the shortcut stays.
    sim().add(service, "envelope", VC::encode(*VC::makeEnvelope({}, "pw", 100'000)));
    sim().setFailure(SimKeychain::Operation::copy, KeychainStatus::interactionNotAllowed);
    auto v = makeVault();
    EXPECT_EQ(v->storage(), (Presence{Presence::Kind::unavailable, "The keyring is locked. Unlock it and try again."}));
    sim().setFailure(SimKeychain::Operation::copy, std::nullopt);
    EXPECT_TRUE(VaultUnlockShortcut::isArmed(service));
    int notified = 0;
    auto connection = v->changed.connect([&] { ++notified; });
    v->refresh();
    EXPECT_EQ(v->storage().kind, Presence::Kind::unavailable);  // until the keychain answers
    settle();
    EXPECT_EQ(v->storage().kind, Presence::Kind::sealed);
    EXPECT_EQ(v->protection(), VC::Protection::passphrase);
    EXPECT_TRUE(v->hasUnlockShortcut());
    EXPECT_EQ(notified, 1);
    v->refresh();
    settle();
    v->lock();
    EXPECT_EQ(notified, 1);
}

TEST_F(VaultTest, SortedByEffectiveTitleKeepingStoreOrder) {
    auto v = makeVault();
    ASSERT_TRUE(create(*v, std::nullopt).has_value());
    VaultItem beta = item("beta"), upper = item("Alpha"), lower = item("alpha");
    for (const auto& i : {beta, upper, lower}) ASSERT_TRUE(save(*v, i).has_value());
    std::vector<std::string> sorted;
    for (const auto& i : v->sorted()) sorted.push_back(i.title);
    EXPECT_EQ(sorted, (std::vector<std::string>{"Alpha", "alpha", "beta"}));
}

TEST_F(VaultTest, EraseEverything) {
    auto v = makeVault();
    ASSERT_TRUE(create(*v, "pw").has_value());
    ASSERT_TRUE(arm(*v, "pw").has_value());
    sim().failNext(SimKeychain::Operation::remove, KeychainStatus::interactionNotAllowed);
    EXPECT_EQ(erase(*v).error(), err(VaultError::Kind::locked));
    EXPECT_TRUE(v->isUnlocked());
    EXPECT_EQ(v->lastError(), "The keyring is locked. Unlock it and try again.");

    ASSERT_TRUE(erase(*v).has_value());
    EXPECT_EQ(v->storage().kind, Presence::Kind::none);
    EXPECT_EQ(v->protection(), std::nullopt);
    EXPECT_FALSE(v->isUnlocked());
    EXPECT_FALSE(v->holdsKey());
    EXPECT_TRUE(sim().items().empty());
}

// A locked keyring's prompt may take as long as the user: every read, the proof of an armed
// passphrase included, waits on a worker while the main thread goes on.
TEST_F(VaultTest, ReadsTheKeychainOnlyOffTheMainThread) {
    sim().add(service, "envelope", VC::encode(*VC::makeEnvelope({item("a")}, "pw", VC::minimumIterations)));
    sim().setMainThreadGuarded(true);
    Vault::Options options;
    options.rounds = VC::minimumIterations;
    auto v = Vault::make(VaultKeychain(service), options);
    EXPECT_EQ(v->storage().kind, Presence::Kind::checking);
    EXPECT_FALSE(v->exists());
    settle();
    EXPECT_TRUE(v->exists());
    EXPECT_EQ(v->protection(), VC::Protection::passphrase);

    ASSERT_TRUE(unlock(*v, "pw").has_value());
    // A second arm asked while the first derives runs after it: the last one asked is kept.
    std::vector<Vault::Result> armed;
    v->armUnlockShortcut("wrong", [&](Vault::Result r) { armed.push_back(r); });
    v->armUnlockShortcut("pw", [&](Vault::Result r) { armed.push_back(r); });
    EXPECT_TRUE(armed.empty());
    EXPECT_FALSE(v->hasUnlockShortcut());
    settle();
    ASSERT_EQ(armed.size(), 2u);
    EXPECT_EQ(armed[0], Vault::Result(std::unexpected(err(VC::wrongPassphrase))));
    EXPECT_TRUE(armed[1].has_value());
    EXPECT_TRUE(v->hasUnlockShortcut());
    v->disarmUnlockShortcut();
    settle();
    EXPECT_FALSE(v->hasUnlockShortcut());
    v->lock();
    v->refresh();
    settle();
    EXPECT_TRUE(v->exists());
}

// Every write reaches the keychain off the main thread; the items change when it answered, and a
// quit's settle waits for the writes queued, dropping the reads queued with them.
TEST_F(VaultTest, WritesTheKeychainOnlyOffTheMainThreadAndSettlesThem) {
    sim().setMainThreadGuarded(true);
    auto v = makeVault();
    ASSERT_TRUE(create(*v, "pw").has_value());
    const VaultItem a = item("a");
    std::vector<std::string> answers;
    v->save(a, [&](Vault::Result r) { answers.push_back(r ? "saved" : r.error().description()); });
    v->merge({item("b")}, [&](auto r) { answers.push_back(r ? "merged" : r.error().description()); });
    EXPECT_TRUE(v->isWriting());
    EXPECT_TRUE(v->items().empty()) << "shown before the keychain took it";
    EXPECT_TRUE(answers.empty());
    settle();
    EXPECT_EQ(answers, (std::vector<std::string>{"saved", "merged"}));
    EXPECT_EQ(titles(v->items()), (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(v->isWriting());

    ASSERT_TRUE(change(*v, std::nullopt).has_value());
    ASSERT_TRUE(change(*v, "again").has_value());
    sim().failNext(SimKeychain::Operation::update, KeychainStatus::interactionNotAllowed);
    EXPECT_FALSE(remove(*v, a.id).has_value());
    EXPECT_EQ(titles(v->items()), (std::vector<std::string>{"a", "b"})) << "a refused delete keeps the item";
    ASSERT_TRUE(remove(*v, a.id).has_value());

    v->save(item("c"), [&](Vault::Result r) { answers.push_back(r ? "saved c" : r.error().description()); });
    v->lock();
    v->refresh();
    bool settled = false;
    v->settle([&] { settled = true; });
    EXPECT_FALSE(settled);
    settle();
    EXPECT_TRUE(settled);
    EXPECT_EQ(answers.back(), "saved c");
    EXPECT_EQ(storedTitles("again"), (std::vector<std::string>{"b", "c"}));
    settled = false;
    v->settle([&] { settled = true; });
    EXPECT_TRUE(settled) << "nothing left to write";
    ASSERT_TRUE(erase(*v).has_value());
    EXPECT_EQ(storedEnvelope(), "");
}

// Reads answer in the order they were asked: an earlier answer never lands after a later one.
TEST_F(VaultTest, RefreshesAnswerInTheOrderTheyWereAsked) {
    auto v = makeVault();
    EXPECT_EQ(v->storage().kind, Presence::Kind::none);
    sim().add(service, "envelope", VC::encode(*VC::makeEnvelope({}, "pw", VC::minimumIterations)));
    v->refresh();
    ASSERT_EQ(work_.pending(), 1u);
    work_.runNext();  // read while the envelope is there; its answer waits on the main queue
    sim().remove(service, "envelope");
    v->refresh();
    settle();
    EXPECT_EQ(v->storage().kind, Presence::Kind::none);
}

}  // namespace
}  // namespace pellory
