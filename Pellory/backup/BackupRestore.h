#pragma once
// Restores a decoded backup into the running program: opens its secrets and reads the AI keys
// they would write over off the main thread (a key that cannot be read refuses the restore),
// stages every part, swaps the stores over all at once (backup/Restore.h: a failure puts every
// store back), then brings the settings' followers into line (the settings store reloads, window
// snapping and the input engines start or stop, the selection bar follows its mode) and applies
// the tweaks to the desktop's settings. Main thread only.
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "PlatformKit/dispatch/WorkQueue.h"
#include "backup/Restore.h"

namespace pellory {

class AppCoordinator;

namespace BackupRestore {

// The summary line ("Nothing to restore." when nothing was), or why nothing was restored.
using Completion = std::function<void(std::expected<std::string, backup::RestoreError>)>;
// Runs a task off the main thread; empty: queue().
using Background = std::function<void(std::function<void()>)>;

// The backup files' work, one job at a time: reading a chosen file, opening its secrets, building
// and writing an export. The keys a restore writes over are read on Keychain::queue() instead,
// behind every save asked before.
const std::shared_ptr<platform::WorkQueue>& queue();

// Whether `passphrase` opens the file's secrets, found off the main thread; `done` runs on it.
void checkPassphrase(const backup::Archive& archive, std::string passphrase,
                     std::function<void(std::expected<void, backup::RestoreError>)> done, Background background = {});

// `passphrase` opens the file's secrets; it is looked at only when they are restored.
void apply(const backup::Archive& archive, backup::BackupPlan plan, std::string passphrase,
           const std::shared_ptr<AppCoordinator>& coordinator, Completion done, Background background = {});

}  // namespace BackupRestore

}  // namespace pellory
