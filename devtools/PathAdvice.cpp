#include "devtools/PathAdvice.h"

#include "devtools/PathDoctor.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <ctime>

namespace pellory {
namespace {

using Kind = PathAdvice::Verdict::Kind;
using Reason = PathAdvice::Reason;

constexpr const char* harmless = "Harmless: the shell skips a folder that is not there.";

bool contains(const std::vector<std::string>& items, const std::string& item) {
    return std::find(items.begin(), items.end(), item) != items.end();
}

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) text += (i ? std::string(separator) : "") + items[i];
    return text;
}

// The login file and the interactive file of the user's shell, as the examples name them.
std::string startupPair(const PathFacts& facts) {
    return facts.blockFile + " or " + (facts.blockFile == "~/.zprofile" ? "~/.zshrc" : "~/.bashrc");
}

PathAdvice nothing(Reason reason, std::string why, std::string ifLeft = harmless) {
    return PathAdvice{PathAdvice::Verdict::nothingToDo(reason), std::move(why), std::move(ifLeft), {}, {}, {}, {}};
}

}  // namespace

const std::set<std::string>& PathAdvice::installerFolders() {
    // Never destroyed: worker threads read it, and one may still run while the program exits.
    static const auto& folders = *new const std::set<std::string>{"/usr/local/bin", "/usr/local/sbin"};
    return folders;
}

std::string PathAdvice::day(platform::WallTime date) {
    static constexpr std::array<const char*, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t seconds = std::chrono::system_clock::to_time_t(date);
    std::tm local{};
    localtime_r(&seconds, &local);
    return fmt::format("{} {}, {}", months.at(static_cast<std::size_t>(local.tm_mon)), local.tm_mday,
                       local.tm_year + 1900);
}

std::string PathAdvice::list(const std::vector<std::string>& items) {
    if (items.empty()) return {};
    if (items.size() == 1) return items.front();
    return joined(std::vector<std::string>(items.begin(), items.end() - 1), ", ") + " and " + items.back();
}

PathAdvice PathAdvice::advise(const PathEntry& entry) {
    const auto& facts = entry.facts;
    if (entry.isRelative()) return relative(entry);
    if (entry.exists) {
        if (entry.occurrences < 2)
            return PathAdvice{
                Verdict::of(Kind::healthy), "On disk, and searched once.", "Nothing to do.", {}, {}, {}, {}};
        return duplicate(entry);
    }
    if (facts.addedByPellory) {
        return PathAdvice{
            Verdict::of(Kind::removeFromPelloryBlock),
            fmt::format("You added this with Add a Folder…, and the folder is no longer on disk. Remove takes it out "
                        "of Pellory's marked block in {}.",
                        facts.blockFile),
            harmless,
            std::nullopt,
            fmt::format("Rewrites only Pellory's block in {}; the rest of the file stays as it is. No password: the "
                        "file is yours.",
                        facts.blockFile),
            std::nullopt,
            "Add a Folder… puts it back once the folder is on disk again."};
    }
    if (facts.brokenLink && facts.brokenLinkTarget)
        return brokenLink(entry, *facts.brokenLink, *facts.brokenLinkTarget);
    if (const auto volume = PathDoctor::disconnectedVolume(entry.path, facts.nearestAncestor))
        return driveNotConnected(*volume);

    std::vector<std::string> startupFiles;
    std::optional<std::string> standardList;
    std::optional<std::string> declaringFile;
    for (const auto& source : entry.sources) {
        if (PathDoctor::isStandardList(source)) {
            if (!standardList) standardList = source;
        } else if (source.starts_with(PathDoctor::declarationPrefix)) {
            if (!declaringFile) declaringFile = source;
        } else {
            startupFiles.push_back(source);
        }
    }

    if (!facts.nearestAncestor || facts.ancestorIsShared) {
        if (!standardList && declaringFile) return declaredInPathsD(entry, *declaringFile);
        if (installerFolders().contains(entry.path)) return createFolder(entry, standardList);
        const std::string leftover =
            facts.nearestAncestor
                ? fmt::format(
                      " Nothing of what it was for is left: the nearest folder still on disk is {}, which no "
                      "single tool owns, so it is most likely left over from something uninstalled.",
                      *facts.nearestAncestor)
                : std::string();
        if (!startupFiles.empty()) return startupFile(startupFiles, std::nullopt, leftover);
        if (standardList)
            return nothing(Reason::standardList,
                           fmt::format("The system's own {} lists this folder, and it is not on disk. Pellory leaves "
                                       "that file as the system ships it.",
                                       *standardList));
        return nothing(Reason::undeclared,
                       fmt::format("Pellory found no line that names this folder in your startup files or in "
                                   "/etc/profile.d.{} Something added it while your shell started: often a line in "
                                   "{} that runs or reads another file, such as a version manager's eval or an "
                                   "installer's env script, or one that builds the folder from a variable. If you no "
                                   "longer use what it was for, taking that line out is the fix.",
                                   leftover, startupPair(facts)));
    }
    if (declaringFile || startupFiles.empty()) return waitingForTool(*facts.nearestAncestor, facts.ancestorModified);
    return startupFile(startupFiles, facts.nearestAncestor, "");
}

PathAdvice PathAdvice::relative(const PathEntry& entry) {
    const std::string& path = entry.path;
    if (path.starts_with("~")) {
        const std::string zsh =
            " zsh does not expand it when it looks up a command either: it looks for a folder named ~ inside "
            "whatever folder you are in, never your home folder. bash expands it.";
        const std::string ifLeft = fmt::format(
            "In zsh, the commands in {} stay “not found” unless something else adds that folder; bash "
            "finds them.",
            path);
        const auto system = std::find_if(entry.sources.begin(), entry.sources.end(),
                                         [](const std::string& source) { return source.starts_with("/etc/"); });
        if (system != entry.sources.end())
            return nothing(Reason::relativeEntry,
                           fmt::format("{} lists {} as written, and the system copies it onto the path without "
                                       "expanding ~.{} To make it work in zsh, an administrator can replace ~ with "
                                       "your home folder in {}; Pellory does not edit it, so there is no button here.",
                                       *system, path, zsh, *system),
                           ifLeft);
        return nothing(Reason::relativeEntry,
                       fmt::format("{} is on your path with its ~ not expanded, usually from a line like "
                                   "PATH=\"~/bin:$PATH\", where the quotes stop the shell expanding it.{} Writing "
                                   "$HOME in place of ~ in that line fixes it; Pellory edits only lines it wrote "
                                   "itself, so there is no button here.",
                                   path, zsh),
                       ifLeft);
    }
    const std::string origin =
        entry.sources.empty()
            ? "It usually comes from a line like PATH=./node_modules/.bin:$PATH in " + startupPair(entry.facts) + "."
            : "It comes from " + list(entry.sources) + ".";
    return nothing(Reason::relativeEntry,
                   fmt::format("This is not a full path, so your shell searches it relative to whatever folder you "
                               "are in, and a command there runs in place of the real one. {} Removing that line is "
                               "worth doing; Pellory does not edit it, so there is no button here.",
                               origin),
                   "In any folder that has a matching subfolder, commands in it are found before the ones you meant "
                   "to run.");
}

PathAdvice PathAdvice::duplicate(const PathEntry& entry) {
    std::string because;
    if (entry.sources.size() == 1)
        because = ", because " + entry.sources.front() + " adds it and so does something else";
    else if (entry.sources.size() > 1)
        because = ", because " + list(entry.sources) + " each add it";
    return PathAdvice{Verdict::of(Kind::duplicate),
                      fmt::format("Your shell searches it {} times{}. It stops at the first match, so the repeat "
                                  "costs one extra look and changes nothing.",
                                  entry.occurrences, because),
                      "Nothing changes: commands are found exactly as they are now. Nothing to do.",
                      {},
                      {},
                      {},
                      {}};
}

PathAdvice PathAdvice::brokenLink(const PathEntry& entry, const std::string& link, const std::string& target) {
    const std::string subject = link == entry.path ? link : link + ", above this folder,";
    const std::string tail =
        installerFolders().contains(entry.path)
            ? fmt::format(
                  " Creating the folder would fail on the link, so there is no button. If nothing uses the "
                  "link any more, delete it in a terminal (sudo rm {}) and refresh; Create Folder then makes "
                  "a real folder.",
                  PathFix::word(link))
            : std::string(" The link is not Pellory's to change, so there is no button.");
    return nothing(Reason::brokenLink,
                   fmt::format("{} is a symbolic link to {}, which is not on disk, so this folder cannot be there "
                               "until that is.{}",
                               subject, target, tail));
}

PathAdvice PathAdvice::driveNotConnected(const std::string& volume) {
    return nothing(Reason::driveNotConnected,
                   fmt::format("The drive at {} is not connected right now, so this folder is missing whether or not "
                               "the tool that added it is still installed there. Nothing is offered on a guess; the "
                               "folder works again when the drive is connected.",
                               volume));
}

PathAdvice PathAdvice::waitingForTool(const std::string& ancestor, std::optional<platform::WallTime> changed) {
    const std::string when = changed ? " (changed " + day(*changed) + ")" : std::string();
    return nothing(Reason::waitingForTool,
                   fmt::format("{} is still here{}. That is a folder a tool makes for itself, not one many tools "
                               "share, so the tool that added this is most likely still installed and has not made "
                               "this folder yet; it appears when the tool installs its first command. Removing the "
                               "entry would make those commands “not found” later.",
                               ancestor, when),
                   "Nothing to do: a missing folder on the path costs nothing, because the shell skips it.");
}

PathAdvice PathAdvice::startupFile(const std::vector<std::string>& files, const std::optional<std::string>& stillHere,
                                   const std::string& leftover) {
    const bool one = files.size() == 1;
    const std::string which = one ? "that line from " + files.front() : "the line from each of them";
    const std::string still = stillHere ? " " + *stillHere +
                                              " is still here, so if the tool is still installed there and just has "
                                              "not made this folder yet, keep the line."
                                        : std::string();
    return nothing(Reason::startupFile,
                   fmt::format("{} {} this folder, and it is not on disk.{} If you no longer use what it was for, "
                               "delete {}; Pellory edits only lines it wrote itself, so there is no button here.{}",
                               list(files), one ? "adds" : "add", leftover, which, still));
}

PathAdvice PathAdvice::notEnoughEvidence(const std::string& file) {
    return nothing(Reason::notEnoughEvidence,
                   fmt::format("{} puts this folder on your path, but Pellory could not read that file or check the "
                               "folders above this one, so it cannot tell whether the tool that added it is still "
                               "installed. Nothing is offered on a guess.",
                               file));
}

PathAdvice PathAdvice::declaredInPathsD(const PathEntry& entry, const std::string& file) {
    const auto& facts = entry.facts;
    const auto& declaration = facts.declaration;
    if (!declaration || declaration->file != file || !contains(declaration->folders, entry.path) ||
        !facts.nearestAncestor)
        return notEnoughEvidence(file);

    std::vector<std::string> others;
    for (const auto& folder : declaration->folders)
        if (folder != entry.path) others.push_back(folder);
    const auto present = declaration->present();
    struct Group {
        std::vector<std::string> folders;
        const char* one;
        const char* several;
    };
    std::array<Group, 4> groups = {
        Group{{}, "which is on disk", "which are on disk"},
        Group{{}, "whose tool's own folder is still here", "whose tools' own folders are still here"},
        Group{{}, "which is on a drive that is not connected", "which are on drives that are not connected"},
        Group{{},
              "which is not a full path, so Pellory cannot look for it on disk, and a shell may be searching it",
              "which are not full paths, so Pellory cannot look for them on disk, and a shell may be searching them"},
    };
    for (const auto& folder : others) {
        if (contains(present, folder)) groups[0].folders.push_back(folder);
        if (contains(declaration->waiting, folder)) groups[1].folders.push_back(folder);
        if (contains(declaration->disconnected, folder)) groups[2].folders.push_back(folder);
        if (!folder.starts_with("/")) groups[3].folders.push_back(folder);
    }
    std::vector<std::string> clauses;
    std::size_t stillUsed = 0;
    for (const auto& group : groups) {
        if (group.folders.empty()) continue;
        stillUsed += group.folders.size();
        clauses.push_back(list(group.folders) + ", " + (group.folders.size() == 1 ? group.one : group.several));
    }
    if (!clauses.empty()) {
        const std::string joinedClauses =
            clauses.size() == 1 ? clauses.front()
                                : joined(std::vector<std::string>(clauses.begin(), clauses.end() - 1), "; ") +
                                      "; and " + clauses.back();
        return nothing(Reason::sharedDeclaration,
                       fmt::format("{} also lists {}. Deleting the file would take {} off your path as well, so "
                                   "nothing is offered; to drop just this line, edit {} as an administrator.",
                                   file, joinedClauses, stillUsed == 1 ? "that" : "those", file));
    }
    // A script that does more than put folders on the path is never deleted for them.
    if (declaration->doesMore)
        return nothing(Reason::sharedDeclaration,
                       fmt::format("{} puts this folder on your path and does more besides, so deleting it could "
                                   "change something else. Nothing is offered; to drop just this line, edit {} as an "
                                   "administrator.",
                                   file, file));
    const bool allGone =
        std::all_of(declaration->folders.begin(), declaration->folders.end(),
                    [&](const std::string& f) { return f.starts_with("/") && contains(declaration->missing, f); });
    if (!allGone) return notEnoughEvidence(file);

    std::vector<std::string> otherSources;
    for (const auto& source : entry.sources)
        if (source != file) otherSources.push_back(source);
    const std::string created = declaration->created ? " (created " + day(*declaration->created) + ")" : std::string();
    const std::string owner = declaration->owner ? ", owned by " + *declaration->owner + "," : std::string(",");
    const std::string also =
        otherSources.empty()
            ? std::string()
            : fmt::format(" {} also {} this folder and {} left alone.", list(otherSources),
                          otherSources.size() == 1 ? "adds" : "add", otherSources.size() == 1 ? "is" : "are");
    return PathAdvice{
        Verdict::of(Kind::removeDeclaration),
        fmt::format("{}{} lists only folders that are gone, and the tool's own folder is gone too: the nearest one "
                    "left is {}, which no single tool owns. The tool that added this was uninstalled and left the file "
                    "behind.",
                    file, created, *facts.nearestAncestor),
        "Harmless: the shell skips a folder that is not there. Deleting the file only tidies the path.",
        PathFix::removeDeclaration(file),
        fmt::format("Deletes {}{} which lists {}. Nothing else changes.{} The system asks for your password first.",
                    file, owner, list(declaration->folders), also),
        PathFix::recreate(file, declaration->lines),
        "puts the file back with the same lines"};
}

PathAdvice PathAdvice::createFolder(const PathEntry& entry, const std::optional<std::string>& standardList) {
    const std::string parent = PathDoctor::parentFolder(entry.path);
    const auto levels = PathDoctor::levelsToCreate(entry.path, entry.facts.nearestAncestor);
    const std::string why =
        standardList
            ? fmt::format(
                  "{} is on the system's standard path ({}), and installers of command-line tools copy "
                  "commands there expecting it to exist, so those installs fail or their commands are not "
                  "found.",
                  entry.path, *standardList)
            : fmt::format(
                  "{} is on your path{} but not on disk. Installers of command-line tools copy commands into "
                  "it expecting it to exist, so one that writes here fails, or leaves a command the shell "
                  "cannot find.",
                  entry.path, entry.sources.empty() ? std::string() : " (from " + joined(entry.sources, ", ") + ")");
    std::string undo = "sudo rmdir";
    for (const auto& level : levels) undo += " " + PathFix::word(level);
    return PathAdvice{
        Verdict::of(Kind::createFolder),
        why,
        "Nothing breaks today. The next installer that writes there may fail, or leave a command your shell cannot "
        "find.",
        PathFix::createFolder(entry.path, entry.facts.nearestAncestor && *entry.facts.nearestAncestor == parent),
        fmt::format("Creates {}, empty, owned by root:root with mode 755 like the rest of /usr. Nothing else changes, "
                    "and if the folder has appeared since this list was read, nothing is changed at all. The system "
                    "asks for your password first.",
                    list(std::vector<std::string>(levels.rbegin(), levels.rend()))),
        undo,
        levels.size() == 1 ? "works while the folder is still empty" : "works while the folders are still empty"};
}

}  // namespace pellory
