#include "VaultKit/Vault.h"

#include <unicode/ucol.h>

#include <algorithm>
#include <map>
#include <utility>

#include "CoreKit/foundation/Overloaded.h"
#include "PlatformKit/crypto/Crypto.h"
#include "PlatformKit/dispatch/Clock.h"

namespace pellory {
namespace {

using Presence = VaultKeychain::Presence;
using VaultCrypto::Protection;

}  // namespace

struct Vault::Secret {
    std::string text;
    explicit Secret(const std::string& value) : text(value) {}
    ~Secret() { platform::crypto::wipe(text.data(), text.capacity()); }
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
};

namespace {

VaultStoreError failure(VaultCrypto::Failure cause) { return {cause}; }
VaultStoreError failure(VaultError cause) { return {cause}; }

// Wipes the whole buffer, not only the current length: a string that was moved from keeps its
// old characters in its inline buffer.
void wipe(std::string& text) {
    platform::crypto::wipe(text.data(), text.capacity());
    text.clear();
}

std::shared_ptr<Vault::Secret> takeSecret(std::string& passphrase) {
    auto secret = std::make_shared<Vault::Secret>(passphrase);
    wipe(passphrase);
    return secret;
}

Presence presenceOf(const std::expected<VaultCrypto::Envelope, VaultError>& loaded) {
    if (loaded) return {Presence::Kind::sealed, {}};
    switch (loaded.error().kind) {
    case VaultError::Kind::notFound: return {Presence::Kind::none, {}};
    case VaultError::Kind::locked:
    case VaultError::Kind::unreachable: return {Presence::Kind::unavailable, loaded.error().description()};
    default: return {Presence::Kind::unreadable, loaded.error().description()};
    }
}

}  // namespace

std::string VaultStoreError::description() const {
    return std::visit(Overloaded{[](const VaultCrypto::Failure& f) { return std::string(f.description()); },
                                 [](const VaultError& e) { return e.description(); }},
                      cause);
}

struct Vault::Snapshot {
    std::vector<VaultItem> items;
    bool isUnlocked;
    Presence storage;
    std::optional<std::string> lastError;
    std::optional<Protection> protection;
    bool shortcutArmed;
    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

std::shared_ptr<Vault> Vault::make(VaultKeychain keychain) { return make(std::move(keychain), Options{}); }

std::shared_ptr<Vault> Vault::make(VaultKeychain keychain, Options options) {
    std::shared_ptr<Vault> vault(new Vault(std::move(keychain), std::move(options)));
    // A locked keyring may prompt and wait: the first read never holds up whoever builds the vault.
    vault->readStorage();
    return vault;
}

Vault::Vault(VaultKeychain keychain, Options options) : keychain_(std::move(keychain)), options_(std::move(options)) {}

Vault::~Vault() = default;

void Vault::readStorage() {
    if (readQueued_) return;
    readQueued_ = true;
    enqueue([this](std::function<void()> finish) {
        readQueued_ = false;
        if (isUnlocked_) return finish();
        struct Found {
            std::expected<VaultCrypto::Envelope, VaultError> loaded;
            bool armed = false;
        };
        answers_.ask(
            [keychain = keychain_] {
                Found found{keychain.load(), VaultUnlockShortcut::isArmed(keychain.service())};
                // A shortcut left behind without a vault would keep a passphrase for nothing.
                if (found.armed && !found.loaded && found.loaded.error().kind == VaultError::Kind::notFound) {
                    VaultUnlockShortcut::disarm(keychain.service());
                    found.armed = false;
                }
                return found;
            },
            [this, finish](Found found) {
                if (!isUnlocked_) {
                    Snapshot before = snapshot();
                    storage_ = presenceOf(found.loaded);
                    protection_ = found.loaded ? std::optional(found.loaded->protection) : std::nullopt;
                    shortcutArmed_ = found.armed;
                    notifyIfChanged(before);
                }
                finish();
            });
    });
}

Vault::Snapshot Vault::snapshot() const {
    return {items_, isUnlocked_, storage_, lastError_, protection_, shortcutArmed_};
}

void Vault::notifyIfChanged(const Snapshot& before) {
    if (!(snapshot() == before)) changed.emit();
}

bool Vault::hasUnlockShortcut() const { return protection_ == Protection::passphrase && shortcutArmed_; }

Biometrics::Availability Vault::biometrics() const { return Biometrics::availability(options_.authentication.get()); }

std::vector<VaultItem> Vault::sorted() const {
    struct CollatorClose {
        void operator()(UCollator* collator) const { ucol_close(collator); }
    };
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCollator, CollatorClose> collator(ucol_open("", &status));
    std::vector<std::pair<std::string, VaultItem>> keyed;
    for (const VaultItem& item : items_) keyed.emplace_back(item.effectiveTitle(), item);
    if (U_SUCCESS(status)) {
        ucol_setStrength(collator.get(), UCOL_SECONDARY);
        std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
            UErrorCode compareStatus = U_ZERO_ERROR;
            return ucol_strcollUTF8(collator.get(), a.first.data(), int32_t(a.first.size()), b.first.data(),
                                    int32_t(b.first.size()), &compareStatus) == UCOL_LESS;
        });
    }
    std::vector<VaultItem> result;
    for (auto& entry : keyed) result.push_back(std::move(entry.second));
    return result;
}

void Vault::enqueue(Step step, bool writes) {
    if (settling_ && !writes) return;
    if (writes) ++writes_;
    pending_.push_back({std::move(step), writes});
    if (!running_) runNext();
}

void Vault::runNext() {
    if (std::exchange(runningWrites_, false)) {
        --writes_;
        writeSettled();
    }
    // Quitting: only the writes are still worth their wait.
    if (settling_) std::erase_if(pending_, [](const Queued& queued) { return !queued.writes; });
    if (pending_.empty()) {
        running_ = false;
        return;
    }
    running_ = true;
    Queued next = std::move(pending_.front());
    pending_.pop_front();
    runningWrites_ = next.writes;
    std::weak_ptr<Vault> weak = weak_from_this();
    next.step([weak] {
        if (auto self = weak.lock()) self->runNext();
    });
}

void Vault::settle(std::function<void()> done) {
    settling_ = true;
    std::erase_if(pending_, [](const Queued& queued) { return !queued.writes; });
    settled_.push_back(std::move(done));
    writeSettled();
}

void Vault::writeSettled() {
    if (writes_ > 0 || settled_.empty()) return;
    for (auto& done : std::exchange(settled_, {})) done();
}

void Vault::writeThen(std::function<Written(const VaultKeychain&)> write, std::function<void(Vault&, Written)> then) {
    answers_.write(
        [keychain = keychain_, write = std::move(write)]() mutable {
            auto written = write(keychain);
            write = nullptr;  // what it was to write goes here, off the main thread
            return written;
        },
        [this, then = std::move(then)](Written written) { then(*this, std::move(written)); });
}

void Vault::deriveThen(Derivation derive, Result whenStale, Completion done, std::function<void()> finish,
                       Derived use) {
    const std::uint64_t locks = locks_;
    using Made = std::expected<VaultCrypto::Sealed, VaultCrypto::Failure>;
    answers_.write(
        [derive = std::move(derive)]() mutable {
            Made made = derive();
            // The passphrase goes with the derivation, here and not on the main thread.
            derive = nullptr;
            return made;
        },
        [this, locks, whenStale = std::move(whenStale), done = std::move(done), finish = std::move(finish),
         use = std::move(use)](Made made) {
            if (!made) {
                done(std::unexpected(failure(made.error())));
                return finish();
            }
            if (locks != locks_) {
                done(whenStale);
                return finish();
            }
            use(*this, *made);
        });
}

void Vault::unlock(std::string passphrase, Completion done) {
    auto secret = takeSecret(passphrase);
    enqueue([this, secret, done = std::move(done)](std::function<void()> finish) mutable {
        const std::uint64_t locks = locks_;
        struct Outcome {
            std::expected<VaultCrypto::Envelope, VaultError> loaded;
            std::expected<VaultCrypto::Key, VaultCrypto::Failure> key = std::unexpected(VaultCrypto::corrupt);
            std::expected<VaultCrypto::Records, VaultCrypto::Failure> records = std::unexpected(VaultCrypto::corrupt);
        };
        answers_.ask(
            [keychain = keychain_, secret = std::move(secret)]() mutable {
                Outcome outcome{keychain.load()};
                if (outcome.loaded) {
                    outcome.key = VaultCrypto::unlock(*outcome.loaded, secret->text);
                    if (outcome.key) outcome.records = VaultCrypto::items(*outcome.loaded, *outcome.key);
                }
                secret.reset();
                return outcome;
            },
            [this, locks, done, finish](Outcome outcome) {
                Snapshot prior = snapshot();
                if (!outcome.loaded) {
                    storage_ = presenceOf(outcome.loaded);
                    protection_.reset();
                    lastError_ = outcome.loaded.error().description();
                    notifyIfChanged(prior);
                    done(std::unexpected(failure(outcome.loaded.error())));
                    return finish();
                }
                auto problem = !outcome.key       ? std::optional(outcome.key.error())
                               : !outcome.records ? std::optional(outcome.records.error())
                                                  : std::nullopt;
                if (problem) {
                    lastError_ = std::string(problem->description());
                    notifyIfChanged(prior);
                    done(std::unexpected(failure(*problem)));
                    return finish();
                }
                // Locked while deriving: the result, key included, is dropped here.
                if (locks == locks_) {
                    envelope_ = *outcome.loaded;
                    key_ = std::move(*outcome.key);
                    items_ = std::move(outcome.records->items);
                    kept_ = std::move(outcome.records->kept);
                    isUnlocked_ = true;
                    storage_ = {Presence::Kind::sealed, {}};
                    protection_ = envelope_->protection;
                    lastError_.reset();
                    notifyIfChanged(prior);
                }
                done({});
                finish();
            });
    });
}

void Vault::unlockWithShortcut(Completion done) {
    std::weak_ptr<Vault> weak = weak_from_this();
    // The owner's prompt answers whenever the user does: the vault may be gone by then.
    VaultUnlockShortcut::passphrase(
        std::string(VaultUnlockShortcut::unlockReason), keychain_.service(), options_.authentication, answers_,
        [weak, done = std::move(done)](std::expected<std::string, VaultError> passphrase) {
            auto self = weak.lock();
            if (!passphrase) {
                done(std::unexpected(failure(passphrase.error())));
            } else {
                if (self) self->unlock(std::move(*passphrase), done);
                wipe(*passphrase);
            }
        });
}

void Vault::armUnlockShortcut(std::string passphrase, Completion done) {
    auto secret = takeSecret(passphrase);
    enqueue([this, secret, done = std::move(done)](std::function<void()> finish) mutable {
        if (!isUnlocked_ || protection_ != Protection::passphrase) {
            done(std::unexpected(failure(VaultCrypto::locked)));
            return finish();
        }
        // The proof is a whole derivation: with the keychain's calls, off the main thread.
        answers_.write(
            [keychain = keychain_, secret = std::move(secret)]() mutable {
                auto armed = [&]() -> Result {
                    auto loaded = keychain.load();
                    if (!loaded) return std::unexpected(failure(loaded.error()));
                    // Only a passphrase that opens the stored vault is ever kept.
                    if (auto proof = VaultCrypto::unlock(*loaded, secret->text); !proof)
                        return std::unexpected(failure(proof.error()));
                    if (auto kept = VaultUnlockShortcut::arm(secret->text, keychain.service()); !kept)
                        return std::unexpected(failure(kept.error()));
                    return {};
                }();
                secret.reset();
                return armed;
            },
            [this, done, finish](Result armed) {
                // Unprotected meanwhile: the shortcut would keep a passphrase for nothing.
                if (armed && protection_ != Protection::passphrase) {
                    disarmInTurn();
                    done(std::unexpected(failure(VaultCrypto::locked)));
                    return finish();
                }
                if (armed) {
                    Snapshot before = snapshot();
                    shortcutArmed_ = true;
                    notifyIfChanged(before);
                }
                done(armed);
                finish();
            });
    }, true);
}

void Vault::disarmInTurn() {
    answers_.write([service = keychain_.service()] { VaultUnlockShortcut::disarm(service); }, [] {});
}

void Vault::disarmUnlockShortcut() {
    Snapshot before = snapshot();
    shortcutArmed_ = false;  // not offered from now on, whatever the keychain takes
    notifyIfChanged(before);
    enqueue([this](std::function<void()> finish) {
        answers_.write([service = keychain_.service()] { VaultUnlockShortcut::disarm(service); },
                       [this, finish] {
                           Snapshot prior = snapshot();
                           shortcutArmed_ = false;
                           notifyIfChanged(prior);
                           finish();
                       });
    }, true);
}

struct Vault::Creation {
    std::expected<VaultCrypto::Envelope, VaultError> loaded;  // what was there when its turn came
    Result stored = std::unexpected(failure(VaultCrypto::corrupt));
    std::optional<VaultCrypto::Envelope> envelope;  // the one written
    std::optional<VaultCrypto::Key> key;            // with a passphrase
};

void Vault::create(std::optional<std::string> passphrase, Completion done) {
    std::shared_ptr<Vault::Secret> secret = passphrase ? takeSecret(*passphrase) : nullptr;
    enqueue([this, secret, done = std::move(done)](std::function<void()> finish) mutable {
        const std::uint64_t locks = locks_;
        // One write from the read to the save: what happens on the main thread meanwhile (a
        // lock, the window closing) never leaves the user told "created" with nothing stored.
        answers_.write([keychain = keychain_, secret = std::move(secret), rounds = options_.rounds]() mutable {
                           return createIn(keychain, std::exchange(secret, nullptr), rounds);
                       },
                       [this, locks, done, finish](Creation made) {
                           created(std::move(made), locks, done);
                           finish();
                       });
    }, true);
}

Vault::Creation Vault::createIn(const VaultKeychain& keychain, std::shared_ptr<Secret> secret, std::int64_t rounds) {
    Creation made{keychain.load()};
    const Presence found = presenceOf(made.loaded);
    if (found.kind != Presence::Kind::none) {
        VaultError why = made.loaded                              ? VaultError{VaultError::Kind::alreadyStored}
                         : found.kind == Presence::Kind::unavailable ? made.loaded.error()
                                                                     : VaultError{VaultError::Kind::unreadable};
        made.stored = std::unexpected(failure(why));
        return made;
    }
    if (secret) {
        auto sealed = VaultCrypto::seal({}, secret->text, rounds);
        secret.reset();
        if (!sealed) {
            made.stored = std::unexpected(failure(sealed.error()));
            return made;
        }
        made.envelope = std::move(sealed->envelope);
        made.key = std::move(sealed->key);
    } else {
        auto envelope = VaultCrypto::makeUnprotectedEnvelope({});
        if (!envelope) {
            made.stored = std::unexpected(failure(envelope.error()));
            return made;
        }
        made.envelope = std::move(*envelope);
    }
    if (auto saved = keychain.save(*made.envelope); !saved) {
        made.stored = std::unexpected(failure(saved.error()));
        return made;
    }
    made.stored = {};
    return made;
}

void Vault::created(Creation made, std::uint64_t locks, const Completion& done) {
    Snapshot before = snapshot();
    storage_ = presenceOf(made.loaded);
    if (made.stored) {
        storage_ = {Presence::Kind::sealed, {}};
        protection_ = made.envelope->protection;
        envelope_ = std::move(made.envelope);
        // Locked meanwhile: stored, and left locked.
        if (locks == locks_) {
            key_ = std::move(made.key);
            items_.clear();
            kept_.clear();
            isUnlocked_ = true;
            lastError_.reset();
        }
    }
    notifyIfChanged(before);
    done(made.stored);
}

void Vault::open(Completion done) {
    enqueue([this, done = std::move(done)](std::function<void()> finish) {
        answers_.ask([keychain = keychain_] { return keychain.load(); },
                     [this, done, finish](std::expected<VaultCrypto::Envelope, VaultError> loaded) {
                         done(openFrom(std::move(loaded)));
                         finish();
                     });
    });
}

Vault::Result Vault::openFrom(std::expected<VaultCrypto::Envelope, VaultError> loaded) {
    if (!loaded) return std::unexpected(failure(loaded.error()));
    if (loaded->protection != Protection::unprotected) return std::unexpected(failure(VaultCrypto::wrongPassphrase));
    auto records = VaultCrypto::unprotectedItems(*loaded);
    if (!records) return std::unexpected(failure(records.error()));
    Snapshot before = snapshot();
    items_ = std::move(records->items);
    kept_ = std::move(records->kept);
    envelope_ = std::move(*loaded);
    key_.reset();
    isUnlocked_ = true;
    storage_ = {Presence::Kind::sealed, {}};
    protection_ = Protection::unprotected;
    lastError_.reset();
    notifyIfChanged(before);
    return {};
}

void Vault::setProtection(std::optional<std::string> passphrase, Completion done) {
    std::shared_ptr<Vault::Secret> secret = passphrase ? takeSecret(*passphrase) : nullptr;
    enqueue([this, secret, done = std::move(done)](std::function<void()> finish) {
        if (!isUnlocked_) {
            done(std::unexpected(failure(VaultCrypto::locked)));
            return finish();
        }
        if (!secret) {
            Snapshot before = snapshot();
            shortcutArmed_ = false;  // it keeps a passphrase the vault no longer has
            notifyIfChanged(before);
            auto envelope = VaultCrypto::makeUnprotectedEnvelope(items_, kept_);
            if (!envelope) {
                disarmInTurn();
                done(std::unexpected(failure(envelope.error())));
                return finish();
            }
            writeThen(
                [envelope = *envelope](const VaultKeychain& keychain) {
                    VaultUnlockShortcut::disarm(keychain.service());
                    return keychain.save(envelope);
                },
                [envelope = *envelope, done, finish](Vault& self, Written saved) {
                    if (!saved) {
                        done(std::unexpected(failure(saved.error())));
                        return finish();
                    }
                    Snapshot prior = self.snapshot();
                    self.envelope_ = envelope;
                    self.key_.reset();
                    self.protection_ = Protection::unprotected;
                    self.lastError_.reset();
                    self.notifyIfChanged(prior);
                    done({});
                    finish();
                });
            return;
        }
        std::int64_t rounds = options_.rounds;
        // Only the salt, key and verifier are made off the main thread; the items are sealed
        // when the key is back, so edits made meanwhile are part of the new envelope.
        deriveThen([secret, rounds] { return VaultCrypto::seal({}, secret->text, rounds); },
                   std::unexpected(failure(VaultCrypto::locked)), done, finish,
                   [done, finish](Vault& self, VaultCrypto::Sealed& made) {
                       auto envelope = VaultCrypto::reseal(self.items_, made.envelope, made.key, self.kept_);
                       if (!envelope) {
                           done(std::unexpected(failure(envelope.error())));
                           return finish();
                       }
                       auto key = std::make_shared<VaultCrypto::Key>(std::move(made.key));
                       const std::uint64_t locks = self.locks_;
                       self.writeThen(
                           [envelope = *envelope](const VaultKeychain& keychain) -> Written {
                               if (auto saved = keychain.save(envelope); !saved) return saved;
                               // The shortcut holds the old passphrase.
                               VaultUnlockShortcut::disarm(keychain.service());
                               return {};
                           },
                           [envelope = *envelope, key, locks, done, finish](Vault& now, Written saved) {
                               if (!saved) {
                                   done(std::unexpected(failure(saved.error())));
                                   return finish();
                               }
                               Snapshot prior = now.snapshot();
                               now.envelope_ = envelope;
                               // Locked meanwhile: stored, and the key is dropped.
                               if (locks == now.locks_) now.key_ = std::move(*key);
                               now.protection_ = Protection::passphrase;
                               now.shortcutArmed_ = false;
                               now.lastError_.reset();
                               now.notifyIfChanged(prior);
                               done({});
                               finish();
                           });
                   });
    }, true);
}

void Vault::changePassphrase(std::string passphrase, Completion done) {
    std::optional<std::string> wrapped(passphrase);
    wipe(passphrase);
    setProtection(std::move(wrapped), std::move(done));
}

void Vault::lock() {
    Snapshot before = snapshot();
    ++locks_;
    key_.reset();
    items_.clear();
    kept_.clear();
    isUnlocked_ = false;
    lastError_.reset();
    notifyIfChanged(before);
}

void Vault::commit(std::vector<VaultItem> list, Completion done, std::function<void()> finish) {
    if (!isUnlocked_ || !envelope_) {
        done(std::unexpected(failure(VaultCrypto::locked)));
        return finish();
    }
    std::expected<VaultCrypto::Envelope, VaultCrypto::Failure> sealed = std::unexpected(VaultCrypto::locked);
    if (envelope_->protection == Protection::unprotected)
        sealed = VaultCrypto::makeUnprotectedEnvelope(list, kept_);
    else if (key_)
        sealed = VaultCrypto::reseal(list, *envelope_, *key_, kept_);
    if (!sealed) {
        Snapshot before = snapshot();
        lastError_ = std::string(sealed.error().description());
        notifyIfChanged(before);
        done(std::unexpected(failure(sealed.error())));
        return finish();
    }
    const std::uint64_t locks = locks_;
    auto items = std::make_shared<std::vector<VaultItem>>(std::move(list));
    writeThen([envelope = *sealed](const VaultKeychain& keychain) { return keychain.save(envelope); },
              [envelope = *sealed, items, locks, done, finish](Vault& self, Written saved) {
                  Snapshot before = self.snapshot();
                  if (!saved) {
                      self.lastError_ = saved.error().description();
                      self.notifyIfChanged(before);
                      done(std::unexpected(failure(saved.error())));
                      return finish();
                  }
                  self.envelope_ = envelope;
                  // Locked meanwhile: stored, and no longer shown.
                  if (locks == self.locks_) {
                      self.items_ = std::move(*items);
                      self.lastError_.reset();
                  }
                  self.notifyIfChanged(before);
                  done({});
                  finish();
              });
}

void Vault::save(VaultItem item, Completion done) {
    item.updated = platform::clock()->now();
    enqueue(
        [this, item = std::move(item), done = std::move(done)](std::function<void()> finish) {
            std::vector<VaultItem> list;
            for (const VaultItem& existing : items_)
                if (existing.id != item.id) list.push_back(existing);
            list.push_back(item);
            commit(std::move(list), done, std::move(finish));
        },
        true);
}

void Vault::delete_(const platform::UUID& id, Completion done) {
    enqueue(
        [this, id, done = std::move(done)](std::function<void()> finish) {
            std::vector<VaultItem> list;
            for (const VaultItem& existing : items_)
                if (existing.id != id) list.push_back(existing);
            commit(std::move(list), done, std::move(finish));
        },
        true);
}

void Vault::merge(std::vector<VaultItem> incoming,
                  std::function<void(std::expected<MergeCounts, VaultStoreError>)> done) {
    enqueue(
        [this, incoming = std::move(incoming), done = std::move(done)](std::function<void()> finish) {
            MergeCounts counts;
            std::vector<VaultItem> list = items_;
            std::map<platform::UUID, std::size_t> index;
            for (std::size_t i = 0; i < list.size(); ++i) index.emplace(list[i].id, i);
            for (const VaultItem& item : incoming) {
                if (auto found = index.find(item.id); found != index.end()) {
                    ++counts.replaced;
                    list[found->second] = item;
                } else {
                    ++counts.added;
                    index.emplace(item.id, list.size());
                    list.push_back(item);
                }
            }
            commit(
                std::move(list),
                [counts, done](Result committed) {
                    if (!committed) return done(std::unexpected(committed.error()));
                    done(counts);
                },
                std::move(finish));
        },
        true);
}

void Vault::eraseEverything(Completion done) {
    enqueue(
        [this, done = std::move(done)](std::function<void()> finish) {
            writeThen([](const VaultKeychain& keychain) { return keychain.deleteEverything(); },
                      [done, finish](Vault& self, Written erased) {
                          Snapshot before = self.snapshot();
                          if (!erased) {
                              self.lastError_ = erased.error().description();
                              self.notifyIfChanged(before);
                              done(std::unexpected(failure(erased.error())));
                              return finish();
                          }
                          // The shortcut went with the envelope.
                          self.shortcutArmed_ = false;
                          self.lock();
                          self.envelope_.reset();
                          self.storage_ = {Presence::Kind::none, {}};
                          self.protection_.reset();
                          self.notifyIfChanged(before);
                          done({});
                          finish();
                      });
        },
        true);
}

void Vault::refresh() {
    if (isUnlocked_) return;
    readStorage();
}

}  // namespace pellory
