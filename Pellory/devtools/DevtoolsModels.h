#pragma once
// What the developer tools' sections decide, as plain functions a test calls without a window:
// which rows show, their texts, and what each outcome says. The sections only draw these.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devtools/DNSCache.h"
#include "devtools/DevIdentity.h"
#include "devtools/DiskReclaim.h"
#include "devtools/LargeItems.h"
#include "devtools/LocalSnapshots.h"
#include "devtools/NetworkTools.h"
#include "devtools/PathAdvice.h"
#include "devtools/PathFix.h"
#include "devtools/PathModel.h"
#include "devtools/ToolRunner.h"

namespace pellory {

// The first `count` characters of a UTF-8 text, never cutting one in two.
std::string firstCharacters(std::string_view text, std::size_t count);

// A toast: message, whether it warns, and its detail.
struct ToastText {
    std::string message;
    bool warning = false;
    std::optional<std::string> detail;
    friend bool operator==(const ToastText&, const ToastText&) = default;
};

namespace PathDoctorModel {

std::vector<PathEntry> problems(const std::vector<PathEntry>& entries);
std::vector<PathEntry> healthy(const std::vector<PathEntry>& entries);
std::string summary(const std::vector<PathEntry>& entries);
std::string disclosureTitle(const std::vector<PathEntry>& entries);
// The message of the confirmation before a fix runs.
std::string confirmation(const PathAdvice& advice);
// `blockFile` names the login file ("~/.profile").
std::string explanation(const std::string& blockFile);
std::string couldNotWrite(const std::string& blockFile);

inline constexpr std::string_view asking = "Asking your shell\u2026";
inline constexpr std::string_view noAnswer =
    "Your shell did not answer. Its startup files may be waiting for something.";
inline constexpr std::string_view alreadyAdded = "Already added.";
inline constexpr std::string_view added = "Added. Open a new terminal to use it.";
inline constexpr std::string_view removed = "Removed. Open a new terminal to see the change.";
// A shell that reads only its login file takes the change at the next login.
inline constexpr std::string_view addedAtLogin = "Added. Log out and in again to use it.";
inline constexpr std::string_view removedAtLogin = "Removed. Log out and in again to see the change.";
inline constexpr std::string_view changed = "Changed since the list was read; nothing was run.";
inline constexpr std::string_view cancelled = "Cancelled.";

// The toast after a fix ran or failed; none for a dismissed prompt.
std::optional<ToastText> fixToast(const PathFix& fix, const PrivilegedCommand::Result& result);
// Whether a fix derived again from the disk is still exactly the confirmed one.
bool stillOffered(const PathFix& confirmed, const std::optional<PathEntry>& rederived);

}  // namespace PathDoctorModel

namespace ReclaimModel {

using Sizes = std::map<std::string, std::uint64_t>;
std::vector<Reclaimable> present(const Sizes& sizes);
std::uint64_t total(const Sizes& sizes);
std::string totalText(const Sizes& sizes);  // empty when the total is 0
std::string alertTitle(const Reclaimable& row);
std::string alertMessage(const Reclaimable& row, const Sizes& sizes);
ToastText emptied(const Reclaimable& row, std::optional<std::uint64_t> freed);

inline constexpr std::string_view measuring = "Measuring\u2026";
inline constexpr std::string_view none = "None of the caches Pellory knows about are on this computer.";
inline constexpr std::string_view note =
    "Only these caches, and only ones that rebuild themselves. Project folders are never touched \u2014 node_modules "
    "looks like a cache and is not one: removing it breaks a checked-out project until it is reinstalled, with "
    "versions resolved fresh.";

}  // namespace ReclaimModel

namespace LargeItemsModel {

using Sizes = std::map<std::string, std::uint64_t>;
std::vector<LargeItem> present(const Sizes& sizes);

// One snapshot's line: which it is, and its size or that the file system does not say.
struct SnapshotRow {
    std::string title;
    std::string size;
    friend bool operator==(const SnapshotRow&, const SnapshotRow&) = default;
};
// The snapshots' box once they were read: unavailable with its reason where no snapshot tool is
// set up, else the tools' snapshots, oldest first, and how to give their space back.
struct SnapshotsBox {
    bool available = false;
    std::string label;  // "Snapper snapshots"
    std::string count;
    std::vector<SnapshotRow> rows;
    std::string advice;  // or, unavailable, the reason
    friend bool operator==(const SnapshotsBox&, const SnapshotsBox&) = default;
};
SnapshotsBox snapshotsBox(const LocalSnapshots::Summary& snapshots);
SnapshotRow snapshotRow(const LocalSnapshots::Snapshot& snapshot);
std::string snapshotAdvice(const LocalSnapshots::Summary& snapshots);
bool showsNothingHere(const Sizes& sizes, const LocalSnapshots::Summary& snapshots, bool isMeasuring);
// For snapshots this user may not list: the button that asks the tool itself, as an administrator.
std::string listButtonTitle(const std::string& tool);
// What the list's answer shows: the tool's own text, or a sentence.
std::string listingText(const std::string& tool, const LocalSnapshots::Listing& listing);

inline constexpr std::string_view noSnapshotTool =
    "No snapshot tool is set up on this computer (Snapper or Timeshift), so there are no system snapshots to show.";
inline constexpr std::string_view sizeNotTold = "size not known";

inline constexpr std::string_view nothingHere = "Nothing here on this computer.";
inline constexpr std::string_view note =
    "Nothing in this list has a delete button. Each one is either slow to get back \u2014 a model you pulled, "
    "the disk image that holds your containers \u2014 or has a tool that should remove it properly. The sizes "
    "are here because none of this is visible in the file manager.";

}  // namespace LargeItemsModel

namespace ToolCleanupModel {

std::string buttonTitle(const ToolCleanup& row, const std::optional<std::string>& running);
std::string alertTitle(const ToolCleanup& row);
std::string alertMessage(const ToolCleanup& row);
// Only a run that did its work reads as finished.
ToastText finished(const ToolCleanup& row, const ToolRunOutcome& outcome);

inline constexpr std::string_view none = "None of these tools are on this computer.";
inline constexpr std::string_view note =
    "These run the tool's own cleanup rather than deleting its folder, because the tool knows what it can spare "
    "\u2014 a package manager keeps what your installed packages still need, and a Go module cache is written "
    "read-only so a plain delete stops half way. Each command is fixed in the app and shown above before it runs.";

}  // namespace ToolCleanupModel

namespace IdentityModel {

std::string commitIdentity(const DevIdentity& identity);
std::string keysText(const DevIdentity& identity);
std::string agentText(const std::vector<std::string>& agentKeys);
// The summary with the agent's keys as last asked, and why a key on disk may not be offered.
std::string summary(DevIdentity identity, const std::vector<std::string>& agentKeys);
bool canSave(const std::string& name, const std::string& email);
// The note beside Save after a failed write.
std::string failureNote(const std::string& message);
ToastText saved(const std::string& name, const std::string& email);

inline constexpr std::string_view keygen = "ssh-keygen -t ed25519";
inline constexpr std::string_view noGlobal =
    "Nothing in ~/.gitconfig or ~/.config/git/config. A repository can still set its own, and commits use that "
    "\u2014 this only says there is no fallback for one that does not.";
inline constexpr std::string_view writtenWith =
    "Written with git config --global, because a gitconfig has sections and includes and the tool that owns the "
    "format should be the one writing it.";

}  // namespace IdentityModel

namespace NetworkToolsModel {

inline constexpr std::string_view defaultHost = "one.one.one.one";
inline constexpr std::string_view invalidHost = "That is not a hostname or an address.";
inline constexpr std::string_view note =
    "Each of these stops on its own \u2014 five packets, fifteen hops, one lookup \u2014 rather than running until "
    "told otherwise.";

bool toolsEnabled(const std::string& host, bool running);
bool showsWarning(const std::string& host);
std::string runningLine(NetworkTool tool, const std::string& host);

}  // namespace NetworkToolsModel

namespace DNSFlushModel {

inline constexpr std::string_view explanation =
    "Reloading the resolver needs an administrator, so the system will ask for your password. That is the exact "
    "command it runs \u2014 it is fixed in the app, and nothing you type goes into it.";

struct Outcome {
    std::string note;
    std::optional<ToastText> toast;
    friend bool operator==(const Outcome&, const Outcome&) = default;
};
Outcome outcome(const DNSCache::Result& result);

}  // namespace DNSFlushModel

}  // namespace pellory
