#pragma once
// The developer tools' settings sections: the command path doctor, the cache cleaner, the large
// items, the tools' own clean-ups, the git and ssh identity, and the network facts, tools and DNS
// cache. Each is a group box with its own header and state that gathers its data when it comes on
// screen, runs files and child processes off the main thread and redraws from its state on the
// main thread. Main thread only.
#include <QWidget>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "devtools/LargeItems.h"
#include "devtools/LocalSnapshots.h"
#include "devtools/Notes.h"
#include "devtools/PathDoctor.h"

class QMessageBox;

namespace pellory {

class DiagnosticLog;
class Toast;

// Where the sections find the machine: the live one in the program, fixtures in tests.
struct DevtoolsContext {
    // Must outlive every section and every run a section started.
    Toast* toast = nullptr;
    NoteSink notes;
    std::filesystem::path home;

    // The PATH doctor's whole reading; blocks (asks the login shell).
    std::function<PathDoctor::Survey()> survey;
    // One folder derived again from the disk and the startup files, the shell not asked.
    std::function<std::optional<PathEntry>(const std::string& path, const std::filesystem::path& profile)> recheck;
    // The login file that holds the program's block.
    std::function<std::filesystem::path()> profile;
    // The interactive shell's file that holds the same block; none for a shell without one.
    std::function<std::optional<std::filesystem::path>()> interactive;
    // A folder the user picks; none when cancelled.
    std::function<std::optional<std::string>(QWidget* parent)> chooseFolder;
    std::string pkexec = "/usr/bin/pkexec";

    // Where tools are looked for; blocks (asks the login shell).
    std::function<std::vector<std::string>()> searchPath;
    std::function<LocalSnapshots::Summary()> snapshots;
    // Where snapper and timeshift are, for their own lists.
    std::filesystem::path snapshotTools = "/usr/bin";
    std::filesystem::path sshAdd = "/usr/bin/ssh-add";
    std::filesystem::path git = "/usr/bin/git";
    // Prefixed to the network tools' fixed paths.
    std::string networkToolRoot;
    std::filesystem::path networkRoot = "/";
    std::filesystem::path resolvectl = "/usr/bin/resolvectl";

    // The running machine; notes go to `log`, which must outlive the sections.
    static DevtoolsContext live(Toast& toast, DiagnosticLog& log);
};

// System Monitor group.
QWidget* makeReclaimSection(const DevtoolsContext& context, QWidget* parent = nullptr);
QWidget* makeToolCleanupSection(const DevtoolsContext& context, QWidget* parent = nullptr);
QWidget* makeLargeItemsSection(const DevtoolsContext& context, QWidget* parent = nullptr);
// Developer Tools group.
QWidget* makePathDoctorSection(const DevtoolsContext& context, QWidget* parent = nullptr);
QWidget* makeIdentitySection(const DevtoolsContext& context, QWidget* parent = nullptr);
// Network Tools group.
QWidget* makeNetworkFactsSection(const DevtoolsContext& context, QWidget* parent = nullptr);
QWidget* makeNetworkToolsSection(const DevtoolsContext& context, QWidget* parent = nullptr);
QWidget* makeDNSFlushSection(const DevtoolsContext& context, QWidget* parent = nullptr);

// The confirmation a section has on screen, for tests; null when none.
QMessageBox* openConfirmation(QWidget* section);

}  // namespace pellory
