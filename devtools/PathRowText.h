#pragma once
// What one row of the PATH doctor says about its folder, and the texts of its advice block. The
// view draws these; everything it decides is here so it can be tested without a window.
#include "devtools/PathAdvice.h"
#include "devtools/PathModel.h"

#include <optional>
#include <string>
#include <vector>

namespace pellory {

namespace PathRow {
// The green check: on disk and a full path. Otherwise the orange cross.
bool looksHealthy(const PathEntry& entry);
// A short phrase about a folder that is missing or not a full path.
std::optional<std::string> status(const PathEntry& entry);
// The row's grey line: its parts joined with " · ".
std::string detail(const PathEntry& entry);
// Whether the row shows its advice block.
bool showsAdvice(const PathEntry& entry);
}  // namespace PathRow

namespace PathAdviceText {
struct Line {
    std::string label;  // "If you leave it:", drawn in medium weight; empty for the first line
    std::string text;
    friend bool operator==(const Line&, const Line&) = default;
};
// why; "If you leave it:" ifLeft; and, for a change, "What it changes:" with the undo text.
std::vector<Line> body(const PathAdvice& advice);
// "How to undo: sudo rmdir /usr/local/bin, which works while the folder is still empty."
std::string undo(const PathAdvice& advice);
}  // namespace PathAdviceText

}  // namespace pellory
