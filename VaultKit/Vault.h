#pragma once
// The one store of the user's vault while the program runs: what is stored and how it is
// protected, the open items and the derived key while unlocked, every change written back as one
// new envelope. Confined to the main thread.
//
// Every operation that reaches the keychain runs in its turn, one at a time in the order it was
// asked for, so none reads a keychain item another is about to replace. The keychain calls (which
// may wait for an unlock prompt) and the key derivations run on the vault's work queue, each answer
// coming back to the main thread through the vault's Answers; the writes among them are never
// dropped, and quit waits for them. A save, delete or merge builds its list when its turn comes,
// from the items as the writes before it left them, and the items change when the keychain took
// the write. A lock during a derivation or a write drops what it would have opened; what was
// written stays written. A creation is one write from its read to its save: whatever happens
// meanwhile (a lock, the window closing) the vault is stored, and it is told created only once it
// is. A new vault knows nothing until its first read answers: its storage is `checking` until then.
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "PlatformKit/auth/OwnerAuthentication.h"
#include "PlatformKit/dispatch/Answers.h"
#include "PlatformKit/dispatch/Signal.h"
#include "VaultKit/Biometrics.h"
#include "VaultKit/VaultCrypto.h"
#include "VaultKit/VaultKeychain.h"

namespace pellory {

struct VaultStoreError {
    std::variant<VaultCrypto::Failure, VaultError> cause;

    std::string description() const;
    friend bool operator==(const VaultStoreError&, const VaultStoreError&) = default;
};

class Vault : public std::enable_shared_from_this<Vault> {
public:
    using Result = std::expected<void, VaultStoreError>;
    using Completion = std::function<void(Result)>;
    struct Options {
        std::int64_t rounds = VaultCrypto::iterations;  // lower only in tests
        // What gates the unlock shortcut; without it the shortcut cannot be used.
        std::shared_ptr<platform::OwnerAuthentication> authentication;
    };

    // A passphrase on its way to a derivation; wiped when the last copy goes.
    struct Secret;

    struct MergeCounts {
        int added = 0;
        int replaced = 0;
        friend bool operator==(const MergeCounts&, const MergeCounts&) = default;
    };

    static std::shared_ptr<Vault> make(VaultKeychain keychain);
    static std::shared_ptr<Vault> make(VaultKeychain keychain, Options options);
    ~Vault();
    Vault(const Vault&) = delete;
    Vault& operator=(const Vault&) = delete;

    const std::vector<VaultItem>& items() const { return items_; }
    bool isUnlocked() const { return isUnlocked_; }
    const VaultKeychain::Presence& storage() const { return storage_; }
    const std::optional<std::string>& lastError() const { return lastError_; }
    std::optional<VaultCrypto::Protection> protection() const { return protection_; }
    const VaultKeychain& keychain() const { return keychain_; }

    bool exists() const { return storage_.kind == VaultKeychain::Presence::Kind::sealed; }
    bool hasUnlockShortcut() const;
    Biometrics::Availability biometrics() const;
    bool isEmpty() const { return items_.empty(); }
    // By effective title, case-insensitively; equal titles keep their store order.
    std::vector<VaultItem> sorted() const;
    // Whether a derived key is held (never its bytes).
    bool holdsKey() const { return key_.has_value(); }

    void unlock(std::string passphrase, Completion done);
    // The owner authenticates, then the shortcut's passphrase unlocks as if typed. A failure to
    // authenticate or to read the shortcut leaves everything, lastError included, as it was.
    void unlockWithShortcut(Completion done);
    // Keeps the passphrase for the shortcut once a derivation proved it opens the stored vault.
    void armUnlockShortcut(std::string passphrase, Completion done);
    void disarmUnlockShortcut();
    void create(std::optional<std::string> passphrase, Completion done);
    // Opens a vault stored without a passphrase.
    void open(Completion done);
    void setProtection(std::optional<std::string> passphrase, Completion done);
    void changePassphrase(std::string passphrase, Completion done);
    void lock();
    // The writes answer on the main thread once the keychain took them (or refused, with why).
    void save(VaultItem item, Completion done);
    void merge(std::vector<VaultItem> incoming, std::function<void(std::expected<MergeCounts, VaultStoreError>)> done);
    void delete_(const platform::UUID& id, Completion done);
    void eraseEverything(Completion done);
    // Whether a write is queued or under way.
    bool isWriting() const { return writes_ > 0; }
    // For quitting: runs `done` once no write is queued or under way (at once when none is). The
    // operations queued that do not write are dropped from then on; the vault answers them no more.
    void settle(std::function<void()> done);
    // Where the keychain calls and the derivations run, for tests that wait for them.
    platform::WorkQueue& queue() const { return answers_.queue(); }
    // Reads again what the keychain holds, for a keychain that was locked or unreachable; only
    // while the vault is locked. Reads answer in the order they were asked for.
    void refresh();

    platform::Signal<> changed;

private:
    struct Snapshot;
    using Step = std::function<void(std::function<void()> finish)>;

    Vault(VaultKeychain keychain, Options options);
    Snapshot snapshot() const;
    void notifyIfChanged(const Snapshot& before);
    void enqueue(Step step, bool writes = false);
    void runNext();
    using Derivation = std::function<std::expected<VaultCrypto::Sealed, VaultCrypto::Failure>()>;
    using Derived = std::function<void(Vault& self, VaultCrypto::Sealed& made)>;
    // Runs `derive` on the work queue (as part of a write) and comes back to the main thread. A
    // store gone meanwhile ends there; a failed derivation ends the step with its failure; a lock
    // meanwhile drops the key and ends the step with `whenStale`. Otherwise `use` carries on and
    // ends the step itself.
    void deriveThen(Derivation derive, Result whenStale, Completion done, std::function<void()> finish, Derived use);
    // Queues one read of the envelope and the shortcut (a read already waiting to start serves).
    void readStorage();
    struct Creation;
    static Creation createIn(const VaultKeychain& keychain, std::shared_ptr<Secret> secret, std::int64_t rounds);
    void created(Creation made, std::uint64_t locks, const Completion& done);
    Result openFrom(std::expected<VaultCrypto::Envelope, VaultError> loaded);
    // Seals `list` and writes it; the items become `list` once the keychain took it.
    void commit(std::vector<VaultItem> list, Completion done, std::function<void()> finish);
    using Written = std::expected<void, VaultError>;
    // Runs `write` on the work queue, then `then` on the main thread with the answer (not when the
    // vault is gone; the write is done all the same).
    void writeThen(std::function<Written(const VaultKeychain&)> write, std::function<void(Vault&, Written)> then);
    void writeSettled();
    // Clears the shortcut on the work queue, after what is queued there.
    void disarmInTurn();

    VaultKeychain keychain_;
    Options options_;
    std::vector<VaultItem> items_;
    std::vector<std::string> kept_;  // records of kinds this program does not know
    bool isUnlocked_ = false;
    VaultKeychain::Presence storage_{VaultKeychain::Presence::Kind::checking, {}};
    bool shortcutArmed_ = false;
    bool readQueued_ = false;
    std::optional<std::string> lastError_;
    std::optional<VaultCrypto::Protection> protection_;
    std::optional<VaultCrypto::Key> key_;
    std::optional<VaultCrypto::Envelope> envelope_;
    // Raised by each lock: work begun before it still ends its step, but opens nothing.
    std::uint64_t locks_ = 0;
    struct Queued {
        Step step;
        bool writes = false;
    };
    std::deque<Queued> pending_;
    bool running_ = false;
    bool runningWrites_ = false;
    int writes_ = 0;  // queued or under way
    bool settling_ = false;
    std::vector<std::function<void()>> settled_;
    // Last, so it goes first: no answer reaches a vault being destroyed.
    platform::Answers answers_{"com.veskor.pellory.vault", platform::Qos::userInitiated};
};

}  // namespace pellory
