#pragma once
// The verdict for one folder of the PATH: why, what happens if it is left alone, and in two cases
// a fix run with administrator rights. A pure function of the entry: no file, no process.
#include "PlatformKit/dispatch/Clock.h"
#include "devtools/PathFix.h"
#include "devtools/PathModel.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace pellory {

struct PathAdvice {
    enum class Reason {
        waitingForTool,
        sharedDeclaration,
        startupFile,
        standardList,
        undeclared,
        notEnoughEvidence,
        driveNotConnected,
        brokenLink,
        relativeEntry,
    };
    struct Verdict {
        enum class Kind { nothingToDo, createFolder, removeDeclaration, removeFromPelloryBlock, duplicate, healthy };
        Kind kind = Kind::healthy;
        std::optional<Reason> reason;  // only for nothingToDo

        static Verdict nothingToDo(Reason why) { return {Kind::nothingToDo, why}; }
        static Verdict of(Kind kind) { return {kind, std::nullopt}; }
        friend bool operator==(const Verdict&, const Verdict&) = default;
    };

    Verdict verdict;
    std::string why;
    std::string ifLeft;
    std::optional<PathFix> fix;
    std::optional<std::string> whatItChanges;
    std::optional<std::string> undo;  // a command line for the user to run; never run by us
    std::optional<std::string> undoNote;

    // The only folders the doctor ever offers to create.
    static const std::set<std::string>& installerFolders();

    static PathAdvice advise(const PathEntry& entry);
    static PathAdvice relative(const PathEntry& entry);
    static PathAdvice duplicate(const PathEntry& entry);
    static PathAdvice brokenLink(const PathEntry& entry, const std::string& link, const std::string& target);
    static PathAdvice driveNotConnected(const std::string& volume);
    static PathAdvice waitingForTool(const std::string& ancestor, std::optional<platform::WallTime> changed);
    static PathAdvice startupFile(const std::vector<std::string>& files, const std::optional<std::string>& stillHere,
                                  const std::string& leftover);
    static PathAdvice notEnoughEvidence(const std::string& file);
    static PathAdvice declaredInPathsD(const PathEntry& entry, const std::string& file);
    // `standardList` is the system file that lists the folder, when one does.
    static PathAdvice createFolder(const PathEntry& entry, const std::optional<std::string>& standardList);

    // The date in the abbreviated style, without the time of day ("Dec 13, 2026").
    static std::string day(platform::WallTime date);
    // "a", "a and b", "a, b and c".
    static std::string list(const std::vector<std::string>& items);

    friend bool operator==(const PathAdvice&, const PathAdvice&) = default;
};

}  // namespace pellory
