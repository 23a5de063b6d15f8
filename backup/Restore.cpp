#include "backup/Restore.h"

#include "TweakKit/Tweaks.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <map>
#include <utility>

#include "CoreKit/bindings/BindingCoding.h"
#include "CoreKit/bindings/MappingStore.h"
#include "CoreKit/logs/DiagnosticLog.h"
#include "CoreKit/settings/AppSettings.h"
#include "CoreKit/system/Keychain.h"
#include "NotepadKit/Notepad.h"
#include "PlatformKit/dispatch/Answers.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/files/FileWriter.h"
#include "TweakKit/Tweaks.h"
#include "VaultKit/Vault.h"

namespace pellory::backup {

namespace {

constexpr std::string_view category = "backup";

std::string counted(std::size_t n, std::string_view one, std::string_view many) {
    return n == 1 ? fmt::format("1 {}", one) : fmt::format("{} {}", n, many);
}

// One swapped part: how to give its store the former contents back (answering whether it did),
// and its summary item. The vault's and the keys' way back waits for the keyring: it answers later.
struct Undo {
    std::string item;
    std::function<void(std::function<void(bool)> answered)> putBack;
};

std::function<void(std::function<void(bool)>)> atOnce(std::function<bool()> putBack) {
    return [putBack = std::move(putBack)](std::function<void(bool)> answered) { answered(putBack()); };
}

// Gives every swapped store its former contents, the last swapped first; answers with what failed.
void rollBack(std::shared_ptr<std::vector<Undo>> done, DiagnosticLog& diagnostics,
              std::function<void(std::vector<std::string>)> answered, std::vector<std::string> failed = {}) {
    if (done->empty()) return answered(std::move(failed));
    Undo undo = std::move(done->back());
    done->pop_back();
    undo.putBack([done, &diagnostics, answered = std::move(answered), failed = std::move(failed),
                  item = undo.item](bool putBack) mutable {
        if (!putBack) {
            failed.insert(failed.begin(), item);
            diagnostics.note(category, "restore could not take back " + item);
        }
        rollBack(done, diagnostics, std::move(answered), std::move(failed));
    });
}

}  // namespace

std::string RestoreError::description() const {
    std::string sentence;
    switch (kind) {
    case Kind::archive: return archive.description();
    case Kind::vaultLocked:
        return "The vault locked while this was open. Unlock it and try again \u2014 nothing has been changed.";
    case Kind::settingsWrite: sentence = "The settings could not be written to disk. " + detail; break;
    case Kind::bindingsWrite: sentence = "The bindings could not be written to disk."; break;
    case Kind::noteWrite: sentence = "The note could not be written to disk."; break;
    case Kind::vaultWrite: sentence = detail; break;
    case Kind::keyRead:
        return std::string(accounts.size() == 1 ? "The AI key stored now could not be read"
                                                : "Some AI keys stored now could not be read") +
               ", so restoring over " + (accounts.size() == 1 ? "it" : "them") + " could not be undone. " + detail +
               " Unlock the keyring and try again \u2014 nothing has been changed.";
    case Kind::keyWrite:
        sentence =
            std::string("The keyring would not store ") + (accounts.size() == 1 ? "an AI key" : "some AI keys") + ".";
        break;
    }
    if (notTakenBack.empty()) return sentence + " Nothing has been changed.";
    std::string items;
    for (const auto& item : notTakenBack) items += (items.empty() ? "" : ", ") + item;
    return sentence + " Restored before it stopped, and could not be taken back: " + items + ".";
}

namespace RestoreSummary {

std::string settings(std::size_t written) { return fmt::format("{} settings", written); }

std::string bindings(std::size_t readable, std::size_t kept) {
    std::string item = counted(readable, "binding", "bindings");
    if (kept > 0)
        item += fmt::format(" ({} kept unused: this version cannot read {})", kept, kept == 1 ? "it" : "them");
    return item;
}

std::string note() { return "the note"; }

std::string vault(int added, int replaced) {
    if (added > 0 && replaced > 0) return fmt::format("{} new and {} updated vault entries", added, replaced);
    return fmt::format("{} vault entries", added + replaced);
}

std::string keys(std::size_t stored) { return stored == 0 ? std::string() : counted(stored, "AI key", "AI keys"); }

std::string tweaks(std::size_t applied) { return counted(applied, "tweak", "tweaks"); }

std::string join(const std::vector<std::string>& items) {
    if (items.empty()) return "Nothing to restore.";
    std::string line;
    for (const auto& item : items) line += (line.empty() ? "" : ", ") + item;
    return line;
}

}  // namespace RestoreSummary

std::expected<FormerKeys, RestoreError> readFormerKeys(const Archive::Secrets& secrets) {
    FormerKeys former;
    RestoreError refused{RestoreError::Kind::keyRead, {}, {}, {}, {}};
    for (const auto& [account, key] : secrets.apiKeys) {
        if (key.empty()) continue;
        auto stored = Keychain::read(account);
        if (stored) {
            former.emplace(account, std::move(*stored));
            continue;
        }
        if (refused.accounts.empty()) refused.detail = std::string(platform::description(stored.error()));
        refused.accounts.push_back(account);
    }
    if (!refused.accounts.empty()) return std::unexpected(std::move(refused));
    return former;
}

std::vector<Tweak> tweaksNamed(const std::vector<std::string>& ids) {
    std::vector<Tweak> chosen;
    for (const Tweak& tweak : Tweaks::all())
        if (std::find(ids.begin(), ids.end(), tweak.id) != ids.end()) chosen.push_back(tweak);
    return chosen;
}

const std::vector<std::string>& restorableKeys() {
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> kept;
        for (const auto& key : AppSettings::backedUpKeys())
            if (!SettingsSnapshot::excluded().contains(key)) kept.push_back(key);
        return kept;
    }();
    return keys;
}

std::expected<RestoreStage, RestoreError> stage(const Archive& archive, const BackupPlan& plan,
                                                const std::optional<Archive::Secrets>& secrets, FormerKeys formerKeys) {
    if (plan.isEmpty()) return std::unexpected(RestoreError::of(ArchiveError::nothingSelected()));
    RestoreStage staged;
    if (plan.settings && archive.settings) {
        auto values = platform::decodePropertyList(*archive.settings);
        if (!values) return std::unexpected(RestoreError::of(ArchiveError::damaged()));
        const auto& keys = restorableKeys();
        platform::PropertyDictionary kept;
        for (auto& [key, value] : *values)
            if (std::find(keys.begin(), keys.end(), key) != keys.end()) kept.emplace(key, std::move(value));
        staged.settings = std::move(kept);
    }
    if (plan.bindings && archive.bindings) {
        staged.bindings = *archive.bindings;
        for (const auto& text : archive.unreadableBindings) {
            // The archive reader kept only elements that are JSON.
            auto parsed = nlohmann::json::parse(text, nullptr, false);
            if (parsed.is_discarded()) return std::unexpected(RestoreError::of(ArchiveError::damaged()));
            auto value = decodeJSONValue(parsed);
            if (!value) return std::unexpected(RestoreError::of(ArchiveError::damaged()));
            staged.unreadableBindings.push_back(std::move(*value));
        }
    }
    if (plan.notepad && archive.notepad) staged.note = *archive.notepad;
    if (secrets) {
        staged.vaultEntries = secrets->vault;
        for (const auto& [account, key] : secrets->apiKeys)
            if (!key.empty()) staged.keys.emplace_back(account, key);
        staged.formerKeys = std::move(formerKeys);
    }
    if (plan.tweaks && archive.tweaks) staged.tweaks = tweaksNamed(*archive.tweaks);
    return staged;
}

namespace {

using Swapped = std::expected<std::vector<std::string>, RestoreError>;

// One swap on its way: the stores are reached again only on the main thread, while `owner` lives.
// Made and let go on the main thread: only the answers' main-thread ends hold it.
struct SwapRun {
    SwapRun(RestoreStage staged_, RestoreTargets targets_, std::weak_ptr<const void> owner_,
            std::function<void(Swapped)> done_)
        : staged(std::move(staged_)), targets(targets_), owner(std::move(owner_)), done(std::move(done_)) {}

    RestoreStage staged;
    RestoreTargets targets;
    std::weak_ptr<const void> owner;
    std::function<void(Swapped)> done;
    std::shared_ptr<std::vector<Undo>> undos = std::make_shared<std::vector<Undo>>();
    // The keyring's calls, in order behind every other asked before (a key saved a moment ago is
    // found), and the waits for the file writer between them.
    platform::Answers keys{Keychain::queue()};
};

void finishSwap(const std::shared_ptr<SwapRun>& run) {
    std::vector<std::string> items;
    for (auto& undo : *run->undos) items.push_back(std::move(undo.item));
    run->done(std::move(items));
}

void failSwap(const std::shared_ptr<SwapRun>& run, RestoreError error) {
    rollBack(run->undos, run->targets.diagnostics,
             [run, error = std::move(error)](std::vector<std::string> failed) mutable {
                 error.notTakenBack = std::move(failed);
                 run->targets.diagnostics.note(category, "restore stopped: " + error.description());
                 run->done(std::unexpected(std::move(error)));
             });
}

void swapKeys(const std::shared_ptr<SwapRun>& run, FormerKeys keysBefore) {
    if (run->staged.keys.empty()) return finishSwap(run);
    struct Outcome {
        std::vector<std::pair<std::string, std::optional<std::string>>> written;
        std::vector<std::string> refused;
    };
    // Each key is written over the one there in place: a refused write leaves it as it was.
    run->keys.write(
        [keys = run->staged.keys, keysBefore = std::move(keysBefore)] {
            Outcome outcome;
            for (const auto& [account, key] : keys) {
                if (!Keychain::set(key, account)) {
                    outcome.refused.push_back(account);
                    continue;
                }
                outcome.written.emplace_back(account, keysBefore.at(account));
            }
            return outcome;
        },
        [run](Outcome outcome) {
            if (run->owner.expired()) return;
            // Called only while the run rolls back, which holds it.
            auto putBack = [&answers = run->keys, owner = run->owner,
                            written = outcome.written](std::function<void(bool)> answered) {
                answers.write(
                    [written] {
                        bool all = true;
                        for (const auto& [account, key] : written) {
                            const bool restored = key ? Keychain::set(*key, account) : Keychain::delete_(account);
                            all = all && restored;
                        }
                        return all;
                    },
                    [owner, answered = std::move(answered)](bool all) {
                        if (!owner.expired()) answered(all);
                    });
            };
            run->undos->push_back({RestoreSummary::keys(outcome.written.size()), putBack});
            if (!outcome.refused.empty())
                return failSwap(run, {RestoreError::Kind::keyWrite, {}, {}, outcome.refused, {}});
            if (run->undos->back().item.empty()) run->undos->pop_back();
            finishSwap(run);
        });
}

void swapVault(const std::shared_ptr<SwapRun>& run, FormerKeys keysBefore) {
    if (!run->staged.touchesVault()) return swapKeys(run, std::move(keysBefore));
    Vault& vault = run->targets.vault;
    if (!vault.isUnlocked()) return failSwap(run, RestoreError::vaultLocked());
    std::vector<VaultItem> replaced;
    std::vector<platform::UUID> added;
    for (const auto& entry : run->staged.vaultEntries) {
        auto present = std::find_if(vault.items().begin(), vault.items().end(),
                                    [&](const VaultItem& item) { return item.id == entry.id; });
        if (present != vault.items().end())
            replaced.push_back(*present);
        else if (std::find(added.begin(), added.end(), entry.id) == added.end())
            added.push_back(entry.id);
    }
    vault.merge(run->staged.vaultEntries, [run, replaced, added, keysBefore = std::move(keysBefore)](
                                              std::expected<Vault::MergeCounts, VaultStoreError> merged) mutable {
        if (run->owner.expired()) return;
        if (!merged) return failSwap(run, {RestoreError::Kind::vaultWrite, {}, merged.error().description(), {}, {}});
        // The entries it replaced go back, and the ones it added go; the vault answers in order.
        auto putBack = [&vault = run->targets.vault, replaced, added](std::function<void(bool)> answered) {
            const std::size_t writes = (replaced.empty() ? 0 : 1) + added.size();
            if (writes == 0) return answered(true);
            struct Tally {
                std::size_t remaining;
                bool all = true;
            };
            auto tally = std::make_shared<Tally>(Tally{writes});
            auto count = [tally, answered = std::move(answered)](bool ok) {
                tally->all = ok && tally->all;
                if (--tally->remaining == 0) answered(tally->all);
            };
            if (!replaced.empty())
                vault.merge(replaced, [count](std::expected<Vault::MergeCounts, VaultStoreError> again) {
                    count(again.has_value());
                });
            for (const auto& id : added)
                vault.delete_(id, [count](Vault::Result deleted) { count(deleted.has_value()); });
        };
        run->undos->push_back({RestoreSummary::vault(merged->added, merged->replaced), putBack});
        swapKeys(run, std::move(keysBefore));
    });
}

void swapNote(const std::shared_ptr<SwapRun>& run, FormerKeys keysBefore);
void swapBindings(const std::shared_ptr<SwapRun>& run, FormerKeys keysBefore);

// Settings and bindings (the bindings once the file writer wrote them), then the note.
void swapFiles(const std::shared_ptr<SwapRun>& run, FormerKeys keysBefore) {
    const RestoreStage& staged = run->staged;
    RestoreTargets& targets = run->targets;
    auto& done = *run->undos;

    // Settings: every restorable key takes the file's value or goes back to its default.
    if (staged.settings) {
        platform::Defaults& defaults = targets.defaults;
        std::map<std::string, std::optional<platform::PropertyValue>> former;
        for (const auto& key : restorableKeys()) former.emplace(key, defaults.object(key));
        auto putBack = [&defaults, former] {
            bool all = true;
            for (const auto& [key, value] : former) {
                auto written = value ? defaults.set(key, *value) : defaults.remove(key);
                all = all && written.has_value();
            }
            return all;
        };
        for (const auto& key : restorableKeys()) {
            auto value = staged.settings->find(key);
            std::expected<void, platform::FileError> written;
            if (value != staged.settings->end())
                written = defaults.set(key, value->second);
            else if (former.at(key))
                written = defaults.remove(key);
            if (!written) {
                done.push_back({RestoreSummary::settings(staged.settings->size()), atOnce(putBack)});
                return failSwap(run, {RestoreError::Kind::settingsWrite, {}, written.error().description(), {}, {}});
            }
        }
        done.push_back({RestoreSummary::settings(staged.settings->size()), atOnce(putBack)});
        // The file follows on the file writer: the swap goes on once it holds the settings.
        return run->keys.write(
            [defaults = platform::Defaults(defaults)]() mutable { return defaults.synchronize(); },
            [run, keysBefore](std::expected<void, platform::FileError> synced) mutable {
                if (run->owner.expired()) return;
                if (!synced)
                    return failSwap(run, {RestoreError::Kind::settingsWrite, {}, synced.error().description(), {}, {}});
                swapBindings(run, std::move(keysBefore));
            });
    }
    swapBindings(run, std::move(keysBefore));
}

void swapBindings(const std::shared_ptr<SwapRun>& run, FormerKeys keysBefore) {
    const RestoreStage& staged = run->staged;
    RestoreTargets& targets = run->targets;
    if (!staged.bindings) return swapNote(run, std::move(keysBefore));
    MappingStore& store = targets.store;
    auto putBack = [&store, mappings = store.mappings(), unreadable = store.unreadable()] {
        return store.replaceAll(mappings, unreadable);
    };
    const std::size_t kept = staged.unreadableBindings.size();
    // The document reaches the disk on the file writer: the swap goes on once it is there.
    auto written = [run, putBack, kept, keysBefore,
                    item = RestoreSummary::bindings(staged.bindings->size(), kept)](bool stored) mutable {
        if (run->owner.expired()) return;
        if (!stored) {
            // The refused write left the document as it was; the list in memory goes back to match it.
            (void)putBack();
            return failSwap(run, {RestoreError::Kind::bindingsWrite, {}, {}, {}, {}});
        }
        run->undos->push_back({std::move(item), atOnce(putBack)});
        if (kept > 0)
            run->targets.diagnostics.note(category, fmt::format("restore kept {} unreadable bindings unused", kept));
        swapNote(run, std::move(keysBefore));
    };
    if (!store.replaceAll(*staged.bindings, staged.unreadableBindings, written)) {
        (void)putBack();
        return failSwap(run, {RestoreError::Kind::bindingsWrite, {}, {}, {}, {}});
    }
}

void swapNote(const std::shared_ptr<SwapRun>& run, FormerKeys keysBefore) {
    const RestoreStage& staged = run->staged;
    RestoreTargets& targets = run->targets;
    auto& done = *run->undos;
    if (!staged.note) return swapVault(run, std::move(keysBefore));
    Notepad& notepad = targets.notepad;
    auto putBack = [&notepad, former = notepad.text()] {
        notepad.setText(former);
        return notepad.flush();
    };
    // The note reports a failed save only through its callback, on the main queue once the file
    // writer tried: the callback is borrowed until the writer has written the note.
    auto failed = std::make_shared<bool>(false);
    auto previous = std::exchange(notepad.onSaveFailure, [failed](const std::filesystem::path&) { *failed = true; });
    notepad.setText(*staged.note);
    notepad.flush();
    done.push_back({RestoreSummary::note(), atOnce(putBack)});
    auto giveBack = [previous = std::move(previous), &notepad]() mutable { notepad.onSaveFailure = std::move(previous); };
    run->keys.write([] { platform::files::flushWrites(); },
                    [run, failed, giveBack, keysBefore]() mutable {
                        giveBack();
                        if (run->owner.expired()) return;
                        if (*failed) return failSwap(run, {RestoreError::Kind::noteWrite, {}, {}, {}, {}});
                        swapVault(run, std::move(keysBefore));
                    });
}

}  // namespace

void swap(const RestoreStage& staged, RestoreTargets targets, std::weak_ptr<const void> owner,
          std::function<void(Swapped)> done) {
    auto run = std::make_shared<SwapRun>(staged, targets, std::move(owner), std::move(done));
    // Every key to be written over is known before anything changes, so the way back never takes
    // a key that could not be read for one that was not there.
    Archive::Secrets unknown;
    for (const auto& [account, key] : staged.keys)
        if (!staged.formerKeys.contains(account)) unknown.apiKeys.emplace(account, key);
    if (unknown.apiKeys.empty()) return swapFiles(run, staged.formerKeys);
    run->keys.ask(
        [unknown] { return readFormerKeys(unknown); },
        [run](std::expected<FormerKeys, RestoreError> read) {
            if (run->owner.expired()) return;
            if (!read) {
                run->targets.diagnostics.note(category, "restore refused: " + read.error().description());
                return run->done(std::unexpected(std::move(read.error())));
            }
            FormerKeys keysBefore = run->staged.formerKeys;
            keysBefore.merge(*read);
            swapFiles(run, std::move(keysBefore));
        });
}

namespace RestorePreview {

std::size_t unavailable(const std::vector<Tweak>& tweaks) {
    return static_cast<std::size_t>(
        std::count_if(tweaks.begin(), tweaks.end(), [](const Tweak& tweak) { return !Tweaks::isAvailable(tweak); }));
}

std::string listed(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
        text += names[i];
    }
    return text;
}

}  // namespace RestorePreview

}  // namespace pellory::backup
