#pragma once
// How much of this process's code is resident, from /proc/self/smaps: what a release of code pages
// shows in a test.
#include <cstdint>

namespace pellory::platform::testing {

enum class CodeOf { programFile, everyFile };

// Resident kilobytes in the executable mappings of the program's own file, or of every file (its
// libraries too).
std::uint64_t residentCodeKilobytes(CodeOf which);

}  // namespace pellory::platform::testing
