#include "devtools/PathRowText.h"

namespace pellory {

namespace PathRow {

bool looksHealthy(const PathEntry& entry) { return entry.exists && entry.path.starts_with("/"); }

std::optional<std::string> status(const PathEntry& entry) {
    using Reason = PathAdvice::Reason;
    if (!entry.path.starts_with("/"))
        return entry.path.starts_with("~") ? "zsh does not expand this ~" : "not a full path";
    if (entry.exists) return std::nullopt;
    const auto verdict = entry.advice().verdict;
    if (verdict == PathAdvice::Verdict::nothingToDo(Reason::brokenLink))
        return entry.facts.brokenLink == entry.path ? "a symbolic link to something that is gone"
                                                    : "under a symbolic link to something that is gone";
    if (verdict == PathAdvice::Verdict::nothingToDo(Reason::driveNotConnected))
        return "on a drive that is not connected";
    if (verdict == PathAdvice::Verdict::nothingToDo(Reason::waitingForTool))
        return "not created yet, waiting for its tool";
    return "this folder does not exist";
}

std::string detail(const PathEntry& entry) {
    std::vector<std::string> parts;
    if (auto phrase = status(entry)) parts.push_back(std::move(*phrase));
    if (entry.occurrences >= 2) parts.push_back("searched " + std::to_string(entry.occurrences) + " times");
    const auto& blockFile = entry.facts.blockFile;
    if (!entry.facts.addedByPellory) {
        parts.push_back(entry.sourceLabel());
    } else {
        const bool removable = entry.advice().verdict.kind == PathAdvice::Verdict::Kind::removeFromPelloryBlock;
        parts.push_back(removable ? "added by Pellory in " + blockFile
                                  : "added by Pellory; Remove takes it out of that block in " + blockFile);
        std::vector<std::string> others;
        for (const auto& source : entry.sources)
            if (source != blockFile) others.push_back(source);
        if (!others.empty()) {
            std::string also = "also ";
            for (std::size_t i = 0; i < others.size(); ++i) also += (i ? ", " : "") + others[i];
            parts.push_back(also);
        }
    }
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) text += (i ? " · " : "") + parts[i];
    return text;
}

bool showsAdvice(const PathEntry& entry) { return entry.isProblem(); }

}  // namespace PathRow

namespace PathAdviceText {

std::vector<Line> body(const PathAdvice& advice) {
    std::vector<Line> lines = {{"", advice.why}, {"If you leave it:", advice.ifLeft}};
    if (advice.whatItChanges) lines.push_back({"What it changes:", *advice.whatItChanges + " · " + undo(advice)});
    return lines;
}

std::string undo(const PathAdvice& advice) {
    std::string text = "How to undo: ";
    if (advice.undo) return text + *advice.undo + (advice.undoNote ? ", which " + *advice.undoNote : "") + ".";
    return text + advice.undoNote.value_or("");
}

}  // namespace PathAdviceText
}  // namespace pellory
