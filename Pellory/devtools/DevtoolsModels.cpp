#include "Pellory/devtools/DevtoolsModels.h"

#include <algorithm>
#include <variant>

#include "MonitorKit/Formats.h"

namespace pellory {

std::string firstCharacters(std::string_view text, std::size_t count) {
    std::size_t at = 0;
    for (std::size_t taken = 0; at < text.size() && taken < count; ++taken) {
        ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    }
    return std::string(text.substr(0, at));
}

namespace {

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) text += separator;
        text += parts[i];
    }
    return text;
}

}  // namespace

namespace PathDoctorModel {

std::vector<PathEntry> problems(const std::vector<PathEntry>& entries) {
    std::vector<PathEntry> found;
    std::copy_if(entries.begin(), entries.end(), std::back_inserter(found),
                 [](const auto& e) { return e.isProblem(); });
    return found;
}

std::vector<PathEntry> healthy(const std::vector<PathEntry>& entries) {
    std::vector<PathEntry> found;
    std::copy_if(entries.begin(), entries.end(), std::back_inserter(found),
                 [](const auto& e) { return !e.isProblem(); });
    return found;
}

std::string summary(const std::vector<PathEntry>& entries) {
    const auto wrong = problems(entries);
    const std::string count = std::to_string(entries.size());
    if (wrong.empty()) return "All " + count + " folders on your path exist and appear once.";
    int missing = 0, relative = 0, repeated = 0;
    for (const auto& entry : wrong) {
        const bool absolute = entry.path.starts_with("/");
        if (!entry.exists && absolute) ++missing;
        if (!absolute) ++relative;
        if (entry.occurrences >= 2) ++repeated;
    }
    std::vector<std::string> parts;
    if (missing) parts.push_back(std::to_string(missing) + " missing");
    if (relative) parts.push_back(std::to_string(relative) + " not a full path");
    if (repeated) parts.push_back(std::to_string(repeated) + " listed more than once");
    return count + " folders on your path \u00B7 " + joined(parts, " \u00B7 ");
}

std::string disclosureTitle(const std::vector<PathEntry>& entries) {
    return "All " + std::to_string(entries.size()) + " folders, in search order";
}

std::string confirmation(const PathAdvice& advice) {
    if (!advice.fix) return {};
    std::vector<std::string> paragraphs = {advice.why};
    if (advice.whatItChanges) paragraphs.push_back(*advice.whatItChanges);
    paragraphs.push_back("This is what runs:\n\n" + advice.fix->command());
    if (advice.undo) {
        std::string undo = "To undo it later, run this in a terminal";
        if (advice.undoNote) undo += " \u2014 it " + *advice.undoNote;
        paragraphs.push_back(undo + ":\n\n" + *advice.undo);
    }
    return joined(paragraphs, "\n\n");
}

std::string explanation(const std::string& blockFile) {
    return "These are the folders your shell searches, in order, and the file that put each one there. A folder on "
           "the list that is not on disk costs nothing by itself \u2014 the shell skips it \u2014 but an installer "
           "that copies a command into it fails, which is why a missing /usr/local/bin matters. Pellory offers a "
           "button for two things only: creating a missing /usr/local/bin or /usr/local/sbin, and deleting a file "
           "in /etc/profile.d when every folder it lists is gone and so is the tool's own folder. Each problem says "
           "why, what doing nothing costs, and for a button, what it changes and how to undo it. Anything added "
           "here goes in a marked block in " +
           blockFile + " and can be taken out again from this list.";
}

std::string couldNotWrite(const std::string& blockFile) { return "Could not write " + blockFile + "."; }

std::optional<ToastText> fixToast(const PathFix& fix, const PrivilegedCommand::Result& result) {
    using Kind = PrivilegedCommand::Result::Kind;
    switch (result.kind) {
    case Kind::ran: {
        const bool creates = std::holds_alternative<PathFix::CreateFolder>(fix.kind);
        // /etc/profile.d is read at login only; a new terminal window inherits the session's path.
        return ToastText{creates ? "Folder created" : "File deleted", false,
                         creates ? "Open a new terminal to see the change" : "Log out and in again to see the change"};
    }
    case Kind::cancelled: return std::nullopt;
    case Kind::failed: break;
    }
    std::optional<std::string> detail;
    if (!result.message.empty()) detail = firstCharacters(result.message, 80);
    return ToastText{"That did not work", true, detail};
}

bool stillOffered(const PathFix& confirmed, const std::optional<PathEntry>& rederived) {
    if (!rederived) return false;
    const auto fix = rederived->fix();
    return fix && *fix == confirmed;
}

}  // namespace PathDoctorModel

namespace ReclaimModel {

std::vector<Reclaimable> present(const Sizes& sizes) {
    std::vector<Reclaimable> rows;
    for (const auto& row : Reclaimable::all())
        if (const auto found = sizes.find(row.id); found != sizes.end() && found->second > 0) rows.push_back(row);
    return rows;
}

std::uint64_t total(const Sizes& sizes) {
    std::uint64_t sum = 0;
    for (const auto& row : present(sizes)) sum += sizes.at(row.id);
    return sum;
}

std::string totalText(const Sizes& sizes) {
    const auto bytes = total(sizes);
    return bytes ? ByteFormat::compact(bytes) + " in caches" : std::string();
}

std::string alertTitle(const Reclaimable& row) { return "Empty " + row.title + "?"; }

std::string alertMessage(const Reclaimable& row, const Sizes& sizes) {
    const auto found = sizes.find(row.id);
    return ByteFormat::compact(found == sizes.end() ? 0 : found->second) + " in " + row.displayPath + ".\n\n" +
           row.regenerates;
}

ToastText emptied(const Reclaimable& row, std::optional<std::uint64_t> freed) {
    if (freed) return {"Emptied " + row.title, false, ByteFormat::compact(*freed) + " freed"};
    return {row.title + " was not emptied", true, "Pellory only empties the caches it lists"};
}

}  // namespace ReclaimModel

namespace LargeItemsModel {

std::vector<LargeItem> present(const Sizes& sizes) {
    std::vector<LargeItem> rows;
    for (const auto& item : LargeItem::all())
        if (const auto found = sizes.find(item.id); found != sizes.end() && found->second > 0) rows.push_back(item);
    return rows;
}

namespace {

// "Snapper", "Snapper and Timeshift".
std::string toolNames(const std::vector<std::string>& tools) {
    std::string names;
    for (std::size_t i = 0; i < tools.size(); ++i)
        names += (i == 0 ? "" : i + 1 == tools.size() ? " and " : ", ") + tools[i];
    return names;
}

// What could not be listed, never called absent, with the tool's own way to list it.
std::string hiddenSentences(const LocalSnapshots::Summary& snapshots) {
    std::string text;
    for (const auto& hidden : snapshots.hidden) {
        const std::string listing = hidden.tool == "Snapper" ? "`sudo snapper list`" : "`sudo timeshift --list`";
        if (!text.empty()) text += " ";
        if (hidden.why == LocalSnapshots::Hidden::Why::notMounted)
            text += hidden.tool + " keeps its snapshots on a disk it mounts only while it runs, so they cannot be "
                                  "counted now: " +
                    listing + " lists them.";
        else
            text += hidden.tool + " keeps its snapshots where only an administrator can look: " + listing +
                    " lists them.";
    }
    return text;
}

}  // namespace

SnapshotRow snapshotRow(const LocalSnapshots::Snapshot& snapshot) {
    // Timeshift names a snapshot by its date; Snapper numbers them.
    std::string title = snapshot.tool == "Snapper" ? "Snapshot " + snapshot.name : snapshot.tool;
    if (snapshot.date)
        title += (snapshot.tool == "Snapper" ? ", " : " ") + *snapshot.date;
    else if (snapshot.tool != "Snapper")
        title += " " + snapshot.name;
    if (!snapshot.description.empty()) title += " \u201c" + firstCharacters(snapshot.description, 80) + "\u201d";
    return {title, snapshot.size ? ByteFormat::compact(*snapshot.size) : std::string(sizeNotTold)};
}

std::string snapshotAdvice(const LocalSnapshots::Summary& snapshots) {
    const auto tools = toolNames(snapshots.tools);
    const std::string hidden = hiddenSentences(snapshots);
    if (snapshots.count() == 0)
        return hidden.empty() ? tools + " is set up and keeps no snapshots on this disk now." : hidden;
    std::string text = "Copies of the system " + tools + " keeps on this disk";
    if (const auto oldest = snapshots.oldest()) text += ", oldest from " + *oldest;
    text +=
        ". Each holds on to every file changed since it was taken, so together they can take tens of gigabytes. "
        "Only the tool that made a snapshot should remove it:";
    const auto has = [&](std::string_view tool) {
        return std::find(snapshots.tools.begin(), snapshots.tools.end(), tool) != snapshots.tools.end();
    };
    if (has("Snapper")) text += " `sudo snapper delete <number>`";
    if (has("Snapper") && has("Timeshift")) text += " or";
    if (has("Timeshift")) text += " `sudo timeshift --delete --snapshot '<name>'`";
    text += " \u2014 it throws away a way back to the system as it was then.";
    const bool someUnknown = std::any_of(snapshots.snapshots.begin(), snapshots.snapshots.end(),
                                         [](const auto& snapshot) { return !snapshot.size; });
    if (someUnknown)
        text +=
            " Where no size shows, the file system does not count what a snapshot alone holds (btrfs quotas "
            "are off, or the snapshot shares its files with the others through hard links).";
    if (!hidden.empty()) text += " " + hidden;
    return text;
}

SnapshotsBox snapshotsBox(const LocalSnapshots::Summary& snapshots) {
    if (!snapshots.isSetUp()) return {false, {}, {}, {}, std::string(noSnapshotTool)};
    // Snapshots that could not be listed are not counted as none.
    const std::string count = snapshots.hidden.empty() ? std::to_string(snapshots.count())
                              : snapshots.count() == 0 ? std::string("Not known")
                                                       : "At least " + std::to_string(snapshots.count());
    SnapshotsBox box{true, toolNames(snapshots.tools) + " snapshots", count, {}, snapshotAdvice(snapshots)};
    for (const auto& snapshot : snapshots.snapshots) box.rows.push_back(snapshotRow(snapshot));
    return box;
}

bool showsNothingHere(const Sizes& sizes, const LocalSnapshots::Summary& snapshots, bool isMeasuring) {
    return present(sizes).empty() && snapshots.count() == 0 && snapshots.hidden.empty() && !isMeasuring;
}

std::string listButtonTitle(const std::string& tool) { return "Show " + tool + "\u2019s List\u2026"; }

std::string listingText(const std::string& tool, const LocalSnapshots::Listing& listing) {
    if (const auto* listed = std::get_if<LocalSnapshots::Listed>(&listing))
        return listed->text.empty() ? tool + " listed nothing." : listed->text;
    if (const auto* failed = std::get_if<LocalSnapshots::ListingFailed>(&listing)) return failed->sentence;
    return tool + "\u2019s list was not shown: the password prompt was dismissed.";
}

}  // namespace LargeItemsModel

namespace ToolCleanupModel {

std::string buttonTitle(const ToolCleanup& row, const std::optional<std::string>& running) {
    return running == row.id ? "Running\u2026" : "Clean Up";
}

std::string alertTitle(const ToolCleanup& row) { return "Run " + row.title + " cleanup?"; }

std::string alertMessage(const ToolCleanup& row) { return row.commandLine() + "\n\n" + row.detail; }

ToastText finished(const ToolCleanup& row, const ToolRunOutcome& outcome) {
    if (outcome.kind == ToolRunOutcome::Kind::done) return {row.title + " cleanup finished", false, std::nullopt};
    return {row.title + " cleanup did not finish", true, std::nullopt};
}

}  // namespace ToolCleanupModel

namespace IdentityModel {

std::string commitIdentity(const DevIdentity& identity) {
    if (identity.gitName && identity.gitEmail) return *identity.gitName + " <" + *identity.gitEmail + ">";
    if (identity.gitName) return *identity.gitName;
    if (identity.gitEmail) return *identity.gitEmail;
    return "Not set globally";
}

std::string keysText(const DevIdentity& identity) {
    return identity.publicKeys.empty() ? "None" : joined(identity.publicKeys, ", ");
}

std::string agentText(const std::vector<std::string>& agentKeys) {
    return agentKeys.empty() ? "Holding no keys" : std::to_string(agentKeys.size()) + " key(s) loaded";
}

std::string summary(DevIdentity identity, const std::vector<std::string>& agentKeys) {
    identity.agentKeys = agentKeys;
    return identity.sshSummary() +
           " A key on disk is not a key the agent is offering, which is why a push can ask for a passphrase when the "
           "key is plainly there.";
}

bool canSave(const std::string& name, const std::string& email) {
    return GitIdentity::isValidName(name) && GitIdentity::isValidEmail(email);
}

std::string failureNote(const std::string& message) {
    return message.empty() ? std::string("Did not work.") : firstCharacters(message, 60);
}

ToastText saved(const std::string& name, const std::string& email) {
    return {"Git identity set", false, name + " <" + email + ">"};
}

}  // namespace IdentityModel

namespace NetworkToolsModel {

bool toolsEnabled(const std::string& host, bool running) { return !running && Hostname::isValid(host); }

bool showsWarning(const std::string& host) { return !host.empty() && !Hostname::isValid(host); }

std::string runningLine(NetworkTool tool, const std::string& host) {
    return NetworkTools::title(tool) + " " + host + "\u2026\n";
}

}  // namespace NetworkToolsModel

namespace DNSFlushModel {

Outcome outcome(const DNSCache::Result& result) {
    if (std::holds_alternative<DNSCache::Flushed>(result))
        return {"Emptied.", ToastText{"DNS cache emptied", false, "Names are looked up fresh"}};
    if (std::holds_alternative<DNSCache::Cancelled>(result)) return {"Cancelled.", std::nullopt};
    if (std::holds_alternative<DNSCache::NoCache>(result)) return {"Nothing to empty.", std::nullopt};
    const auto& message = std::get<DNSCache::Failed>(result).message;
    std::optional<std::string> detail;
    if (!message.empty()) detail = firstCharacters(message, 80);
    return {"Did not run.", ToastText{"Could not empty the DNS cache", true, detail}};
}

}  // namespace DNSFlushModel

}  // namespace pellory
