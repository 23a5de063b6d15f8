#pragma once
// The clean-up commands that developer tools run on their own caches, and the runner that finds a
// tool on the login shell's PATH (or the usual folders) and runs one with a time-out, never
// through a shell.
#include "PlatformKit/dispatch/Clock.h"
#include "devtools/Notes.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pellory {

struct ToolCleanup {
    std::string id;
    std::string title;
    std::string tool;  // a file name, looked up on the search path
    std::vector<std::string> arguments;
    std::string detail;

    // Shown and logged only; the process is never started from it.
    std::string commandLine() const;
    static const std::vector<ToolCleanup>& all();

    friend bool operator==(const ToolCleanup&, const ToolCleanup&) = default;
};

// How one run ended, with the one text the user is shown.
struct ToolRunOutcome {
    enum class Kind { done, failed, timedOut, missing, couldNotRun };
    Kind kind = Kind::done;
    std::string text;
    friend bool operator==(const ToolRunOutcome&, const ToolRunOutcome&) = default;
};

namespace ToolRunner {

inline constexpr platform::Duration loginShellTimeout = std::chrono::seconds(5);

// Where tools usually are when the login shell does not say: nine folders.
std::vector<std::string> fallbackPath(const std::filesystem::path& home);
// The login shell's PATH as it stands, then every fallback folder it lacks; the fallback folders
// alone when the shell gave nothing.
std::vector<std::string> searchPath(const std::optional<std::vector<std::string>>& loginShellPath,
                                    const std::filesystem::path& home);
// Asks the user's login shell (up to five seconds) and combines its answer as above.
std::vector<std::string> searchPath(const NoteSink& notes = {});
// The first executable file of that name in the folders; folders that are not absolute paths are
// passed over, so a command never comes from wherever the program happens to stand.
std::optional<std::string> locate(const std::string& tool, const std::vector<std::string>& folders);
// The Debian package that provides a tool, when there is one.
std::optional<std::string> debianPackage(const std::string& tool);
// "<tool> is not on this computer.", with the package that provides it where there is one.
std::string notOnThisComputer(const std::string& tool);

// Blocks the calling thread for up to `timeout` and the termination grace after it.
ToolRunOutcome run(const ToolCleanup& cleanup, platform::Duration timeout, const std::vector<std::string>& searchPath,
                   const NoteSink& notes = {});

}  // namespace ToolRunner

namespace ToolCleanups {
// The rows of ToolCleanup::all() whose tool is found on the search path, in table order.
std::vector<ToolCleanup> available(const std::vector<std::string>& searchPath);
}  // namespace ToolCleanups

}  // namespace pellory
