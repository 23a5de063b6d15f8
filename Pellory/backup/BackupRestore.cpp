#include "Pellory/backup/BackupRestore.h"

#include <cstddef>
#include <utility>
#include <vector>

#include "ActionKit/WindowSnapper.h"
#include "CoreKit/settings/AppSettings.h"
#include "Pellory/app/AppCoordinator.h"
#include "Pellory/app/InputEngines.h"
#include "Pellory/selection/SelectionController.h"
#include "PlatformKit/desktop/RunningDesktop.h"
#include "PlatformKit/dispatch/Answers.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "TweakKit/Tweaks.h"
#include "VaultKit/Vault.h"

namespace pellory::BackupRestore {

namespace {

using backup::RestoreError;

// After the swap: the settings store reads what was written, and what follows the settings and
// the bindings is brought into line through the owners' own members.
void followRestoredParts(AppCoordinator& coordinator, const backup::RestoreStage& staged) {
    const bool settings = staged.settings.has_value();
    if (settings) coordinator.settings()->reload();
    if (auto engines = coordinator.inputEngines()) {
        if ((settings || staged.bindings) && engines->isEnabled()) engines->startEngines();
        if (settings) {
            if (coordinator.settings()->isWindowSnappingEnabled())
                engines->startSnapping();
            else
                engines->snapper()->stop();
        }
    }
    if (settings) {
        if (auto selection = coordinator.selection()) selection->applySelectionMode();
    }
}

void runOffTheMainThread(std::function<void()> task) { queue()->async(std::move(task)); }

// The restore's answers outlive any one view, so they answer to the module.
platform::Answers& tweakChecks() {
    static auto* answers = new platform::Answers(Tweaks::queue());
    return *answers;
}

void swapAndFinish(const std::shared_ptr<const backup::Archive>& archive, const backup::BackupPlan& plan,
                   const std::optional<backup::Archive::Secrets>& secrets, backup::FormerKeys formerKeys,
                   const std::weak_ptr<AppCoordinator>& weakCoordinator, const Completion& done) {
    auto coordinator = weakCoordinator.lock();
    if (!coordinator) return;
    auto staged = backup::stage(*archive, plan, secrets, std::move(formerKeys));
    if (!staged) return done(std::unexpected(staged.error()));
    // Checked again here: the vault may have locked while the secrets were being opened.
    if (staged->touchesVault() && !coordinator->vault()->isUnlocked())
        return done(std::unexpected(RestoreError::vaultLocked()));

    auto shared = std::make_shared<backup::RestoreStage>(std::move(*staged));
    backup::swap(
        *shared,
        {*coordinator->defaults(), *coordinator->store(), *coordinator->notepad(), *coordinator->vault(),
         coordinator->diagnostics()},
        weakCoordinator,
        [shared, weakCoordinator, done](std::expected<std::vector<std::string>, RestoreError> swapped) {
            auto coordinator = weakCoordinator.lock();
            if (!coordinator) return;
            if (!swapped) {
                // Whatever was put back, the settings store reads the file as it is now.
                if (shared->settings) coordinator->settings()->reload();
                return done(std::unexpected(swapped.error()));
            }
            followRestoredParts(*coordinator, *shared);
            if (!shared->tweaks) return done(backup::RestoreSummary::join(*swapped));
            // A tweak counts once the settings store has kept it, not when it was written; KDE's and
            // Xfce's keys are written off the main thread with the check.
            std::vector<Tweak> available;
            for (const auto& tweak : *shared->tweaks)
                if (Tweaks::isAvailable(tweak)) available.push_back(tweak);
            Tweaks::applyAll(*shared->tweaks);
            struct Kept {
                std::size_t count = 0;
                TweakConfigReading reading;
                TweakConfigValues replaced;
            };
            tweakChecks().write(
                [available = std::move(available), desktop = platform::runningDesktop()] {
                    Kept kept;
                    for (const auto& tweak : available) {
                        auto completed = Tweaks::complete(tweak, true, desktop);
                        if (completed.outcome.written) ++kept.count;
                        for (auto& [key, value] : completed.reading.values) kept.reading.values[key] = value;
                        for (auto& [store, why] : completed.reading.failures) kept.reading.failures[store] = why;
                        kept.replaced.merge(completed.replaced);
                    }
                    return kept;
                },
                [items = std::move(*swapped), done](Kept kept) mutable {
                    Tweaks::host()->remember(kept.reading);
                    Tweaks::host()->keepPriors(kept.replaced, true);
                    items.push_back(backup::RestoreSummary::tweaks(kept.count));
                    done(backup::RestoreSummary::join(items));
                });
        });
}

}  // namespace

const std::shared_ptr<platform::WorkQueue>& queue() {
    // Never destroyed: a write still queued at exit is not cut short by the queue going away.
    static auto* queue = new std::shared_ptr<platform::WorkQueue>(
        std::make_shared<platform::WorkQueue>("com.veskor.pellory.backup", platform::Qos::userInitiated));
    return *queue;
}

void checkPassphrase(const backup::Archive& archive, std::string passphrase,
                     std::function<void(std::expected<void, backup::RestoreError>)> done, Background background) {
    if (!background) background = runOffTheMainThread;
    background([archive = std::make_shared<const backup::Archive>(archive), passphrase = std::move(passphrase),
                done = std::move(done)]() mutable {
        auto opened = backup::ArchiveBuilder::secrets(*archive, passphrase);
        passphrase.assign(passphrase.size(), '\0');
        std::expected<void, RestoreError> answer;
        if (!opened) answer = std::unexpected(RestoreError::of(opened.error()));
        platform::mainQueue().async([answer, done = std::move(done)] { done(answer); });
    });
}

void apply(const backup::Archive& archive, backup::BackupPlan plan, std::string passphrase,
           const std::shared_ptr<AppCoordinator>& coordinator, Completion done, Background background) {
    if (plan.isEmpty()) return done(std::unexpected(RestoreError::of(backup::ArchiveError::nothingSelected())));
    auto shared = std::make_shared<const backup::Archive>(archive);
    std::weak_ptr<AppCoordinator> weak = coordinator;
    if (!plan.secrets || !archive.secrets) return swapAndFinish(shared, plan, std::nullopt, {}, weak, done);
    if (!coordinator->vault()->isUnlocked()) return done(std::unexpected(RestoreError::vaultLocked()));
    if (!background) background = runOffTheMainThread;
    background([shared, plan, passphrase = std::move(passphrase), weak, done = std::move(done)]() mutable {
        auto opened = backup::ArchiveBuilder::secrets(*shared, passphrase);
        passphrase.assign(passphrase.size(), '\0');
        // The keys to be written over are read by the swap on the keychain's queue, behind any save
        // asked before: read here, a key saved a moment ago could be taken for absent and deleted
        // by a failed restore's way back.
        platform::mainQueue().async([shared, plan, opened = std::move(opened), weak, done = std::move(done)]() mutable {
            if (!opened) return done(std::unexpected(RestoreError::of(opened.error())));
            swapAndFinish(shared, plan, *opened, {}, weak, done);
        });
    });
}

}  // namespace pellory::BackupRestore
