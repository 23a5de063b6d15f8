#pragma once
// The program's own marked block in the login shell's startup file, and the same block in the
// file its interactive shells read (a new terminal window starts one that reads no login file),
// through which the user adds folders to the path without a password. Each folder is added only
// when the path lacks it, so a login shell that reads both files has it once. A first block goes
// at the end of the file, or before a last line that hands the shell to another program (`exec
// startx`); after that it is rewritten where it stands. Everything outside the
// block is the user's and keeps its bytes (ManagedPathBlock.cpp says how the block is told).
#include "devtools/Notes.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellory {

struct ManagedBlockError {
    std::string message;
    std::string description() const { return message; }
    friend bool operator==(const ManagedBlockError&, const ManagedBlockError&) = default;
};

namespace ManagedPathBlock {

inline constexpr std::string_view begin = "# >>> added by Pellory >>>";
inline constexpr std::string_view end = "# <<< added by Pellory <<<";
inline constexpr std::string_view comment = "# Remove this block, or use Pellory's Developer Tools, to undo.";
// The most a shell's startup file may hold to be read; a larger one is left as it is.
inline constexpr std::uint64_t largestFile = 4ull * 1024 * 1024;

std::string render(const std::vector<std::string>& folders);
// The folders the first block lists; an entry `refusal` would not accept (edited by hand or by
// another tool) is left out, so it is never written back into the file.
std::vector<std::string> folders(std::string_view profile);
struct BlockEntries {
    std::vector<std::string> folders;
    std::vector<std::string> refused;
};
BlockEntries readBlock(std::string_view profile);
std::string apply(const std::vector<std::string>& folders, std::string_view profile);

// Why a folder cannot go into the block: its name would not reach the shell unchanged.
std::optional<std::string> refusal(std::string_view folder);

// The login file the user's shell reads: zsh's ~/.zprofile; for bash the first of
// ~/.bash_profile, ~/.bash_login and ~/.profile that exists; ~/.profile otherwise.
std::filesystem::path profileFile(const std::string& shell, const std::filesystem::path& home);
// The file the shell reads when it starts interactive but not as a login shell: ~/.bashrc for
// bash, ~/.zshrc for zsh; nothing for other shells.
std::optional<std::filesystem::path> interactiveFile(const std::string& shell, const std::filesystem::path& home);
// Every file the block goes into: the login file, then the interactive one where there is one.
std::vector<std::filesystem::path> blockFiles(const std::string& shell, const std::filesystem::path& home);
// The file as the texts name it: "~/.zprofile".
std::string displayName(const std::filesystem::path& profile, const std::filesystem::path& home);

// Rewrites the files so that their blocks list exactly these folders. A symbolic link is written
// through to its target; a file that exists but cannot be read as text is never replaced, and
// then none of the files is written.
std::expected<void, ManagedBlockError> setFolders(const std::vector<std::string>& folders,
                                                  const std::vector<std::filesystem::path>& files,
                                                  const NoteSink& notes = {});
// Read the first file again and add or take out one folder, so an edit made meanwhile is kept;
// every file's block then lists the same folders.
std::expected<void, ManagedBlockError> addFolder(const std::string& folder,
                                                 const std::vector<std::filesystem::path>& files,
                                                 const NoteSink& notes = {});
std::expected<void, ManagedBlockError> removeFolder(const std::string& folder,
                                                    const std::vector<std::filesystem::path>& files,
                                                    const NoteSink& notes = {});

}  // namespace ManagedPathBlock
}  // namespace pellory
