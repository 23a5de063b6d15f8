#pragma once
// Reading the login shell's PATH and the startup files that declare its folders, and turning
// both into the entries the PATH doctor shows, with the evidence for each missing folder.
#include "PlatformKit/dispatch/Clock.h"
#include "devtools/Notes.h"
#include "devtools/PathModel.h"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellory::PathDoctor {

inline constexpr std::string_view beginMarker = "__PELLORY_PATH__";
inline constexpr std::string_view endMarker = "__PELLORY_END__";
// Files of this folder are read after the startup files; their folders may be judged by the
// file alone (the only place a fix may delete a file).
inline constexpr std::string_view declarationFolder = "/etc/profile.d";
inline constexpr std::string_view declarationPrefix = "/etc/profile.d/";

using Declarations = std::map<std::string, std::vector<std::string>>;
using FileReader = std::function<std::optional<std::string>(const std::string&)>;
using FolderLister = std::function<std::optional<std::vector<std::string>>(const std::string&)>;

// The two arguments after the shell's path: a login, interactive shell printing its PATH
// between the markers.
std::vector<std::string> probeArguments();
std::map<std::string, std::string> probeEnvironment(const std::string& shell, const std::string& home,
                                                    const std::string& user);
// Runs `shell` (the user's login shell from the password database when not given) and returns
// its PATH in search order; nothing when it cannot run, does not answer in time or prints no
// PATH between the markers, each with one note under "path".
std::optional<std::vector<std::string>> loginShellPath(platform::Duration timeout, const NoteSink& notes = {},
                                                       std::optional<std::string> shell = std::nullopt);
std::optional<std::string> fenced(std::string_view output);
std::vector<std::string> split(std::string_view path);

// The startup files a login shell of this kind reads, system-wide first, in reading order; of
// bash's three login files only the first that exists, as bash itself reads them.
std::vector<std::string> startupFiles(const std::string& shell, const std::string& home,
                                      const std::function<bool(const std::string&)>& exists = {});
// Whether a file is one of the system's own lists of the standard path.
bool isStandardList(std::string_view file);
// Every file of a folder such as /etc/profile.d as full paths, hidden files left out, sorted.
std::vector<std::string> pathsDFiles(const std::string& folder, const FolderLister& contentsOfDirectory = {});
Declarations declarations(const std::vector<std::string>& files, const std::string& home,
                          const FileReader& readFile = {});
std::string expandingHome(std::string_view text, const std::string& home);
std::vector<std::string> folders(std::string_view line, const std::string& home);
// The folders one trimmed line of a startup file declares (the line rules of `declarations`).
std::vector<std::string> declaredFolders(std::string_view line, const std::string& home);

std::vector<PathEntry> entries(const std::vector<std::string>& path, const Declarations& declaredIn,
                               const std::function<bool(const std::string&)>& fileExists = {});
// `blockFile` names the login file of the program's block in the texts ("~/.zprofile").
std::vector<PathEntry> withFacts(const std::vector<PathEntry>& entries, const std::vector<std::string>& managed,
                                 const std::string& home, const Disk& disk, const std::string& blockFile);
std::optional<std::string> nearestExistingAncestor(const std::string& path,
                                                   const std::function<bool(const std::string&)>& exists);
bool isShared(std::string_view folder, const std::string& home);
std::vector<std::string> levelsToCreate(const std::string& path, const std::optional<std::string>& below);
std::optional<std::string> disconnectedVolume(const std::string& path,
                                              const std::optional<std::string>& nearestAncestor);
std::optional<PathDeclaration> declaration(const std::string& file, const std::string& home, const Disk& disk);

// The whole reading, in the doctor's order: the login shell's PATH, its startup files and the
// files of /etc/profile.d, the declarations, the entries and their facts, with the folders of the
// program's block in the shell's login file. Blocks for up to `timeout` and then reads files.
struct Survey {
    std::vector<PathEntry> entries;
    bool shellAnswered = false;     // false: the login shell gave no PATH, so the list is empty
    std::filesystem::path profile;  // the login file that holds the program's block
    // The interactive shell's file that holds the same block (a new terminal reads only that one).
    std::optional<std::filesystem::path> interactive;
};
Survey survey(platform::Duration timeout, const NoteSink& notes = {});

// The folder above, as a last path component is removed ("/a/b/" gives "/a", "/a" gives "/").
std::string parentFolder(std::string_view path);

}  // namespace pellory::PathDoctor
