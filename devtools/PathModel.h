#pragma once
// The PATH doctor's values: one folder of the login shell's PATH, the evidence gathered for a
// missing one, and a file of /etc/profile.d read in full.
#include "PlatformKit/dispatch/Clock.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pellory {

struct PathAdvice;
struct PathFix;

// One file of /etc/profile.d that declares a folder, read in full.
struct PathDeclaration {
    std::string file;                // as in the entry's sources
    std::vector<std::string> lines;  // split at line feeds; an empty last piece dropped
    std::optional<platform::WallTime> created;
    std::optional<std::string> owner;       // "owner:group", or the owner alone
    std::vector<std::string> missing;       // absolute folders not on disk, in file order
    std::vector<std::string> waiting;       // missing, under a folder of one tool that is still here
    std::vector<std::string> disconnected;  // missing, on a drive under /media or /mnt that is not mounted
    // The folders the file's lines declare, in file order, repeats kept.
    std::vector<std::string> folders;
    // Whether some line that is neither blank nor a comment declares no folder: the file does
    // more than put folders on the path.
    bool doesMore = false;

    // The absolute folders that are on disk.
    std::vector<std::string> present() const;
    // The folders that are not full paths; nothing on disk is examined for them.
    std::vector<std::string> unchecked() const;

    friend bool operator==(const PathDeclaration&, const PathDeclaration&) = default;
};

struct PathFacts {
    std::optional<PathDeclaration> declaration;
    std::optional<std::string> nearestAncestor;
    std::optional<platform::WallTime> ancestorModified;
    bool ancestorIsShared = false;
    bool addedByPellory = false;
    std::optional<std::string> brokenLink;
    std::optional<std::string> brokenLinkTarget;
    // The login file that holds the program's block, as the texts name it ("~/.zprofile").
    std::string blockFile = "~/.profile";

    friend bool operator==(const PathFacts&, const PathFacts&) = default;
};

struct PathEntry {
    std::string path;                  // as written in the PATH, not normalised
    std::vector<std::string> sources;  // the startup files that declare it, sorted, no repeats
    bool exists = false;
    int occurrences = 1;
    PathFacts facts;

    const std::string& id() const { return path; }
    bool isRelative() const;
    bool isDuplicate() const { return occurrences > 1; }
    bool isProblem() const;
    // The sources joined with ", ", or "not declared in a startup file".
    std::string sourceLabel() const;
    PathAdvice advice() const;
    std::optional<PathFix> fix() const;

    friend bool operator==(const PathEntry&, const PathEntry&) = default;
};

namespace PathDoctor {

// The file-system probes of the fact-finding, replaceable so tests run it against a made-up disk.
struct Disk {
    std::function<bool(const std::string&)> exists;                                 // links followed
    std::function<std::optional<std::string>(const std::string&)> read;             // UTF-8 text
    std::function<std::optional<platform::WallTime>(const std::string&)> created;   // final link not followed
    std::function<std::optional<platform::WallTime>(const std::string&)> modified;  // links resolved first
    std::function<std::optional<std::string>(const std::string&)> owner;            // "owner:group"
    std::function<std::optional<std::string>(const std::string&)> linkDestination;  // as stored in the link

    static const Disk& live();
};

}  // namespace PathDoctor
}  // namespace pellory
