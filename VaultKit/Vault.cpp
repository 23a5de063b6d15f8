#include "VaultKit/Vault.h"

#include <unicode/ucol.h>

#include <algorithm>
#include <map>

#include "CoreKit/foundation/Overloaded.h"
#include "PlatformKit/crypto/Crypto.h"
#include "PlatformKit/dispatch/GlobalQueue.h"
#include "PlatformKit/dispatch/MainQueue.h"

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
        std::uint64_t erasures = erasures_;
        std::weak_ptr<Vault> weak = weak_from_this();
        inBackground([weak, keychain = keychain_, erasures, finish = std::move(finish)]() mutable {
            auto loaded = keychain.load();
            bool armed = VaultUnlockShortcut::isArmed(keychain.service());
            // A shortcut left behind without a vault would keep a passphrase for nothing.
            if (armed && !loaded && loaded.error().kind == VaultError::Kind::notFound) {
                VaultUnlockShortcut::disarm(keychain.service());
                armed = false;
            }
            platform::mainQueue().async(
                [weak, loaded = std::move(loaded), armed, erasures, finish = std::move(finish)] {
                    auto self = weak.lock();
                    if (!self) return;
                    // Erased since: what was read is older than what is known.
                    if (erasures == self->erasures_ && !self->isUnlocked_) {
                        Snapshot before = self->snapshot();
                        self->storage_ = presenceOf(loaded);
                        self->protection_ = loaded ? std::optional(loaded->protection) : std::nullopt;
                        self->shortcutArmed_ = armed;
                        self->notifyIfChanged(before);
                    }
                    finish();
                });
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
    std::weak_ptr<Vault> weak = weak_from_this();
    inBackground([weak, keychain = keychain_, write = std::move(write), then = std::move(then)]() mutable {
        auto written = write(keychain);
        write = nullptr;
        platform::mainQueue().async([weak, written = std::move(written), then = std::move(then)] {
            if (auto self = weak.lock()) then(*self, written);
        });
    });
}

void Vault::inBackground(std::function<void()> task) {
    if (options_.background)
        options_.background(std::move(task));
    else
        platform::GlobalQueue::shared(platform::Qos::userInitiated).async(std::move(task));
}

void Vault::deriveThen(Derivation derive, Result whenStale, Completion done, std::function<void()> finish,
                       Derived use) {
    std::uint64_t generation = generation_;
    std::weak_ptr<Vault> weak = weak_from_this();
    inBackground([weak, derive = std::move(derive), generation, whenStale = std::move(whenStale),
                  done = std::move(done), finish = std::move(finish), use = std::move(use)]() mutable {
        auto made = std::make_shared<std::expected<VaultCrypto::Sealed, VaultCrypto::Failure>>(derive());
        // The passphrase goes with the derivation, here and not on the main thread.
        derive = nullptr;
        platform::mainQueue().async([weak, made, generation, whenStale = std::move(whenStale), done = std::move(done),
                                     finish = std::move(finish), use = std::move(use)]() mutable {
            auto self = weak.lock();
            if (!self) return;
            if (!*made) {
                done(std::unexpected(failure(made->error())));
                return finish();
            }
            if (generation != self->generation_) {
                made.reset();
                done(std::move(whenStale));
                return finish();
            }
            use(*self, **made);
        });
    });
}

void Vault::unlock(std::string passphrase, Completion done) {
    auto secret = takeSecret(passphrase);
    enqueue([this, secret, done = std::move(done)](std::function<void()> finish) {
        std::uint64_t generation = generation_;
        struct Outcome {
            std::expected<VaultCrypto::Key, VaultCrypto::Failure> key;
            std::expected<VaultCrypto::Records, VaultCrypto::Failure> records;
        };
        std::weak_ptr<Vault> weak = weak_from_this();
        inBackground([weak, keychain = keychain_, secret, generation, done, finish]() mutable {
            auto loaded = keychain.load();
            if (!loaded) {
                platform::mainQueue().async([weak, loaded = std::move(loaded), done, finish] {
                    auto self = weak.lock();
                    if (!self) return;
                    Snapshot before = self->snapshot();
                    self->storage_ = presenceOf(loaded);
                    self->protection_.reset();
                    self->lastError_ = loaded.error().description();
                    self->notifyIfChanged(before);
                    done(std::unexpected(failure(loaded.error())));
                    finish();
                });
                return;
            }
            VaultCrypto::Envelope envelope = std::move(*loaded);
            auto outcome = std::make_shared<Outcome>(VaultCrypto::unlock(envelope, secret->text),
                                                     std::unexpected(VaultCrypto::corrupt));
            if (outcome->key) outcome->records = VaultCrypto::items(envelope, *outcome->key);
            platform::mainQueue().async(
                [weak, envelope = std::move(envelope), outcome, generation, done, finish]() mutable {
                    auto self = weak.lock();
                    if (!self) return;
                    Snapshot prior = self->snapshot();
                    auto problem = !outcome->key       ? std::optional(outcome->key.error())
                                   : !outcome->records ? std::optional(outcome->records.error())
                                                       : std::nullopt;
                    if (problem) {
                        self->lastError_ = std::string(problem->description());
                        self->notifyIfChanged(prior);
                        done(std::unexpected(failure(*problem)));
                        return finish();
                    }
                    // Locked (or erased) while deriving: the result, key included, is dropped here.
                    if (generation == self->generation_) {
                        self->envelope_ = envelope;
                        self->key_ = std::move(*outcome->key);
                        self->items_ = std::move(outcome->records->items);
                        self->kept_ = std::move(outcome->records->kept);
                        self->isUnlocked_ = true;
                        self->storage_ = {Presence::Kind::sealed, {}};
                        self->protection_ = envelope.protection;
                        self->lastError_.reset();
                        self->notifyIfChanged(prior);
                    }
                    outcome.reset();
                    done({});
                    finish();
                });
        });
    });
}

void Vault::unlockWithShortcut(Completion done) {
    std::weak_ptr<Vault> weak = weak_from_this();
    VaultUnlockShortcut::passphrase(
        std::string(VaultUnlockShortcut::unlockReason), keychain_.service(), options_.authentication,
        [weak](std::function<void()> task) {
            if (auto self = weak.lock()) self->inBackground(std::move(task));
        },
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
    enqueue([this, secret, done = std::move(done)](std::function<void()> finish) {
        if (!isUnlocked_ || protection_ != Protection::passphrase) {
            done(std::unexpected(failure(VaultCrypto::locked)));
            return finish();
        }
        std::weak_ptr<Vault> weak = weak_from_this();
        // The proof is a whole derivation: with the keychain's calls, off the main thread.
        inBackground([weak, keychain = keychain_, secret, done, finish]() mutable {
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
            platform::mainQueue().async([weak, armed = std::move(armed), done, finish] {
                auto self = weak.lock();
                if (!self) return;
                // Erased or unprotected meanwhile: the shortcut would keep a passphrase for nothing.
                if (armed && self->protection_ != Protection::passphrase) {
                    self->inBackground([service = self->keychain_.service()] { VaultUnlockShortcut::disarm(service); });
                    done(std::unexpected(failure(VaultCrypto::locked)));
                    return finish();
                }
                if (armed) {
                    Snapshot before = self->snapshot();
                    self->shortcutArmed_ = true;
                    self->notifyIfChanged(before);
                }
                done(armed);
                finish();
            });
        });
    }, true);
}

void Vault::disarmUnlockShortcut() {
    Snapshot before = snapshot();
    shortcutArmed_ = false;  // not offered from now on, whatever the keychain takes
    notifyIfChanged(before);
    enqueue([this](std::function<void()> finish) {
        std::weak_ptr<Vault> weak = weak_from_this();
        inBackground([weak, service = keychain_.service(), finish]() mutable {
            VaultUnlockShortcut::disarm(service);
            platform::mainQueue().async([weak, finish] {
                auto self = weak.lock();
                if (!self) return;
                Snapshot prior = self->snapshot();
                self->shortcutArmed_ = false;
                self->notifyIfChanged(prior);
                finish();
            });
        });
    }, true);
}

void Vault::create(std::optional<std::string> passphrase, Completion done) {
    std::shared_ptr<Vault::Secret> secret = passphrase ? takeSecret(*passphrase) : nullptr;
    enqueue([this, secret, done = std::move(done)](std::function<void()> finish) {
        std::uint64_t generation = generation_;
        std::weak_ptr<Vault> weak = weak_from_this();
        inBackground([weak, keychain = keychain_, secret, generation, done, finish]() mutable {
            auto loaded = keychain.load();
            platform::mainQueue().async([weak, loaded = std::move(loaded), secret, generation, done, finish] {
                auto self = weak.lock();
                if (!self) return;
                // Erased or locked meanwhile: nothing is written.
                if (generation != self->generation_) {
                    done({});
                    return finish();
                }
                self->createOver(loaded, secret, done, finish);
            });
        });
    }, true);
}

void Vault::createOver(const std::expected<VaultCrypto::Envelope, VaultError>& loaded, std::shared_ptr<Secret> secret,
                       Completion done, std::function<void()> finish) {
    Snapshot before = snapshot();
    storage_ = presenceOf(loaded);
    notifyIfChanged(before);
    if (storage_.kind != Presence::Kind::none) {
        VaultError why = loaded                                         ? VaultError{VaultError::Kind::alreadyStored}
                         : storage_.kind == Presence::Kind::unavailable ? loaded.error()
                                                                        : VaultError{VaultError::Kind::unreadable};
        done(std::unexpected(failure(why)));
        return finish();
    }
    if (!secret) {
        auto envelope = VaultCrypto::makeUnprotectedEnvelope({});
        if (!envelope) {
            done(std::unexpected(failure(envelope.error())));
            return finish();
        }
        std::uint64_t generation = generation_;
        writeThen([envelope = *envelope](const VaultKeychain& keychain) { return keychain.save(envelope); },
                  [envelope = *envelope, generation, done, finish](Vault& self, Written saved) {
                      if (!saved) {
                          done(std::unexpected(failure(saved.error())));
                          return finish();
                      }
                      Snapshot prior = self.snapshot();
                      self.storage_ = {Presence::Kind::sealed, {}};
                      self.protection_ = Protection::unprotected;
                      self.envelope_ = envelope;
                      // Locked meanwhile: stored, and left locked.
                      if (generation == self.generation_) {
                          self.key_.reset();
                          self.items_.clear();
                          self.kept_.clear();
                          self.isUnlocked_ = true;
                          self.lastError_.reset();
                      }
                      self.notifyIfChanged(prior);
                      done({});
                      finish();
                  });
        return;
    }
    std::int64_t rounds = options_.rounds;
    // Erased or locked meanwhile: nothing is written and the key is dropped.
    deriveThen([secret, rounds] { return VaultCrypto::seal({}, secret->text, rounds); }, Result{}, done, finish,
               [done, finish](Vault& self, VaultCrypto::Sealed& made) {
                   auto sealed = std::make_shared<VaultCrypto::Sealed>(std::move(made));
                   std::uint64_t generation = self.generation_;
                   self.writeThen(
                       [sealed](const VaultKeychain& keychain) { return keychain.save(sealed->envelope); },
                       [sealed, generation, done, finish](Vault& now, Written saved) {
                           if (!saved) {
                               done(std::unexpected(failure(saved.error())));
                               return finish();
                           }
                           Snapshot prior = now.snapshot();
                           now.envelope_ = sealed->envelope;
                           now.storage_ = {Presence::Kind::sealed, {}};
                           now.protection_ = Protection::passphrase;
                           // Locked meanwhile: stored, and the key is dropped.
                           if (generation == now.generation_) {
                               now.key_ = std::move(sealed->key);
                               now.items_.clear();
                               now.kept_.clear();
                               now.isUnlocked_ = true;
                               now.lastError_.reset();
                           }
                           now.notifyIfChanged(prior);
                           done({});
                           finish();
                       });
               });
}

void Vault::open(Completion done) {
    enqueue([this, done = std::move(done)](std::function<void()> finish) {
        std::weak_ptr<Vault> weak = weak_from_this();
        inBackground([weak, keychain = keychain_, done, finish]() mutable {
            auto loaded = keychain.load();
            platform::mainQueue().async([weak, loaded = std::move(loaded), done, finish]() mutable {
                auto self = weak.lock();
                if (!self) return;
                auto opened = self->openFrom(std::move(loaded));
                done(opened);
                finish();
            });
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
                inBackground([service = keychain_.service()] { VaultUnlockShortcut::disarm(service); });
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
                       std::uint64_t generation = self.generation_;
                       self.writeThen(
                           [envelope = *envelope](const VaultKeychain& keychain) -> Written {
                               if (auto saved = keychain.save(envelope); !saved) return saved;
                               // The shortcut holds the old passphrase.
                               VaultUnlockShortcut::disarm(keychain.service());
                               return {};
                           },
                           [envelope = *envelope, key, generation, done, finish](Vault& now, Written saved) {
                               if (!saved) {
                                   done(std::unexpected(failure(saved.error())));
                                   return finish();
                               }
                               Snapshot prior = now.snapshot();
                               now.envelope_ = envelope;
                               // Locked meanwhile: stored, and the key is dropped.
                               if (generation == now.generation_) now.key_ = std::move(*key);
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
    ++generation_;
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
    std::uint64_t generation = generation_;
    auto items = std::make_shared<std::vector<VaultItem>>(std::move(list));
    writeThen([envelope = *sealed](const VaultKeychain& keychain) { return keychain.save(envelope); },
              [envelope = *sealed, items, generation, done, finish](Vault& self, Written saved) {
                  Snapshot before = self.snapshot();
                  if (!saved) {
                      self.lastError_ = saved.error().description();
                      self.notifyIfChanged(before);
                      done(std::unexpected(failure(saved.error())));
                      return finish();
                  }
                  self.envelope_ = envelope;
                  // Locked meanwhile: stored, and no longer shown.
                  if (generation == self.generation_) {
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
                          ++self.erasures_;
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
