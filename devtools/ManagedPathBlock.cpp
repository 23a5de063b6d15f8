#include "devtools/ManagedPathBlock.h"

#include "CoreKit/selection/Trimming.h"
#include "PlatformKit/files/Files.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pellory::ManagedPathBlock {
namespace {

struct Span {
    std::size_t from, to;  // the begin marker's first character, one past the end marker
};

// The first block: the first end marker after the first begin marker, opened by the last begin
// marker before it, so a stray begin marker above a block never pulls the user's lines in.
std::optional<Span> findBlock(std::string_view text) {
    const auto first = text.find(begin);
    if (first == std::string_view::npos) return std::nullopt;
    const auto close = text.find(end, first + 1);
    if (close == std::string_view::npos) return std::nullopt;
    const auto open = text.rfind(begin, close);
    return Span{open, close + end.size()};
}

std::string_view trimBlanks(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string_view trimAll(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Takes out begin markers with no end marker after them (and the comment line that followed),
// leaving the user's lines where they stand.
std::string withoutStrayMarkers(std::string text) {
    while (true) {
        std::size_t at = text.rfind(begin);
        if (at == std::string::npos || text.find(end, at) != std::string::npos) return text;
        std::size_t stop = at + begin.size();
        if (text.compare(stop, 1, "\n") == 0 && text.compare(stop + 1, comment.size(), comment) == 0)
            stop += 1 + comment.size();
        text.erase(at, stop - at);
    }
}

std::expected<std::string, ManagedBlockError> readProfile(const std::filesystem::path& file) {
    std::error_code error;
    if (!std::filesystem::exists(file, error) && !error) return std::string();
    const auto text = platform::files::readFile(file, largestFile);
    if (!text)
        return std::unexpected(ManagedBlockError{fmt::format("{} could not be read, so it was left as it is: {}",
                                                             file.string(), text.error().description())});
    if (!text::isValidUTF8(*text))
        return std::unexpected(
            ManagedBlockError{fmt::format("{} is not plain text, so it was left as it is.", file.string())});
    return *text;
}

// The file a write lands in: a symbolic link's target, so the link stays a link.
std::filesystem::path writeTarget(const std::filesystem::path& profile) {
    std::filesystem::path target = profile;
    std::error_code error;
    for (int hops = 0; hops < 40 && std::filesystem::is_symlink(std::filesystem::symlink_status(target, error));
         ++hops) {
        const auto next = std::filesystem::read_symlink(target, error);
        if (error) break;
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    return target;
}

}  // namespace

std::string render(const std::vector<std::string>& list) {
    if (list.empty()) return {};
    std::string text = std::string(begin) + "\n" + std::string(comment);
    for (const auto& folder : list)
        text += fmt::format("\ncase \":$PATH:\" in *\":{0}:\"*) ;; *) export PATH=\"{0}:$PATH\" ;; esac", folder);
    return text + "\n" + std::string(end);
}

std::vector<std::string> folders(std::string_view profile) { return readBlock(profile).folders; }

BlockEntries readBlock(std::string_view profile) {
    BlockEntries entries;
    const auto span = findBlock(profile);
    if (!span) return entries;
    const auto inside = profile.substr(span->from + begin.size(), span->to - end.size() - span->from - begin.size());
    std::size_t start = 0;
    while (start <= inside.size()) {
        auto stop = inside.find('\n', start);
        if (stop == std::string_view::npos) stop = inside.size();
        const auto line = trimBlanks(inside.substr(start, stop - start));
        start = stop + 1;
        // Guarded lines, and the bare exports that blocks held before.
        const auto assignment = line.find("export PATH=\"");
        if (assignment == std::string_view::npos) continue;
        if (assignment != 0 && !line.starts_with("case ")) continue;
        const auto quote = assignment + std::string_view("export PATH=").size();
        const auto colon = line.find(':', quote + 1);
        if (colon == std::string_view::npos || colon == quote + 1) continue;
        // An entry edited by hand so that the shell would not read it as written is never written back.
        std::string folder(line.substr(quote + 1, colon - quote - 1));
        if (refusal(folder))
            entries.refused.push_back(std::move(folder));
        else
            entries.folders.push_back(std::move(folder));
    }
    return entries;
}

std::string apply(const std::vector<std::string>& list, std::string_view profile) {
    std::string text(profile);
    if (const auto span = findBlock(text)) text.erase(span->from, span->to - span->from);
    text = withoutStrayMarkers(std::move(text));
    const std::string rest(trimAll(text));
    const std::string block = render(list);
    if (!block.empty() && !rest.empty()) return rest + "\n\n" + block + "\n";
    if (!block.empty()) return block + "\n";
    if (!rest.empty()) return rest + "\n";
    return {};
}

std::optional<std::string> refusal(std::string_view folder) {
    if (folder.empty()) return "A folder with no name cannot be added to the path.";
    for (const char c : folder) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\' || c == '$' || c == '`' || c == ':' || byte < 0x20 || byte == 0x7f)
            return fmt::format(
                "{} cannot be added to the path: a folder whose name holds a double quote, a backslash, a dollar "
                "sign, a backquote, a colon or a control character would not reach the shell as it is named.",
                folder);
    }
    // The block's own markers inside a folder's name would end or restart the block on reading.
    if (folder.find(begin) != std::string_view::npos || folder.find(end) != std::string_view::npos)
        return fmt::format("{} cannot be added to the path: its name holds the marker of Pellory's block.", folder);
    return std::nullopt;
}

std::filesystem::path profileFile(const std::string& shell, const std::filesystem::path& home) {
    const std::string name = std::filesystem::path(shell).filename().string();
    if (name == "zsh") return home / ".zprofile";
    if (name == "bash") {
        for (const auto* candidate : {".bash_profile", ".bash_login", ".profile"}) {
            std::error_code error;
            // A dangling link still names the file bash would try first.
            if (std::filesystem::exists(std::filesystem::symlink_status(home / candidate, error)))
                return home / candidate;
        }
    }
    return home / ".profile";
}

std::optional<std::filesystem::path> interactiveFile(const std::string& shell, const std::filesystem::path& home) {
    const std::string name = std::filesystem::path(shell).filename().string();
    if (name == "zsh") return home / ".zshrc";
    if (name == "bash") return home / ".bashrc";
    return std::nullopt;
}

std::vector<std::filesystem::path> blockFiles(const std::string& shell, const std::filesystem::path& home) {
    std::vector<std::filesystem::path> files{profileFile(shell, home)};
    if (auto interactive = interactiveFile(shell, home)) files.push_back(std::move(*interactive));
    return files;
}

std::string displayName(const std::filesystem::path& profile, const std::filesystem::path& home) {
    if (profile.parent_path() == home) return "~/" + profile.filename().string();
    return profile.string();
}

namespace {

struct Written {
    std::filesystem::path target;
    std::string before;
    std::optional<std::filesystem::perms> permissions;  // none: there was no file
};

// Gives the files already written what they held before, so the pair never lists different folders.
std::string putBack(const std::vector<Written>& written, const NoteSink& notes) {
    std::string failed;
    for (const auto& file : written) {
        std::error_code error;
        if (!file.permissions) {
            if (std::filesystem::remove(file.target, error) || !error) continue;
            failed += (failed.empty() ? "" : ", ") + file.target.string();
            continue;
        }
        if (!platform::files::writeAtomically(file.target, file.before)) {
            failed += (failed.empty() ? "" : ", ") + file.target.string();
            continue;
        }
        std::filesystem::permissions(file.target, *file.permissions, std::filesystem::perm_options::replace, error);
    }
    if (!failed.empty()) note(notes, "path", "could not put back " + failed);
    return failed;
}

std::expected<void, ManagedBlockError> write(const std::vector<std::string>& list,
                                             const std::vector<std::filesystem::path>& files, const NoteSink& notes) {
    // Every file is read first: one that cannot be read stops the change before any is written,
    // so the login file and the interactive one never list different folders.
    std::vector<std::pair<std::filesystem::path, std::string>> read;
    for (const auto& profile : files) {
        const auto target = writeTarget(profile);
        auto text = readProfile(target);
        if (!text) {
            note(notes, "path", "could not write " + profile.filename().string() + ": " + text.error().message);
            return std::unexpected(text.error());
        }
        read.emplace_back(target, std::move(*text));
    }
    std::vector<Written> written;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto& [target, text] = read[i];
        const auto name = files[i].filename().string();
        const auto updated = ManagedPathBlock::apply(list, text);
        // A file already right is left alone, and an empty block makes no new file.
        if (updated == text) continue;
        std::error_code error;
        const auto previous = std::filesystem::status(target, error);
        if (const auto stored = platform::files::writeAtomically(target, updated); !stored) {
            note(notes, "path", "could not write " + name + ": " + stored.error().description());
            std::string reason = stored.error().description();
            if (!reason.empty() && reason.back() != '.') reason += '.';
            if (written.empty())
                return std::unexpected(ManagedBlockError{fmt::format("{} could not be written: {}", files[i].string(), reason)});
            const std::string notPutBack = putBack(written, notes);
            if (!notPutBack.empty())
                return std::unexpected(ManagedBlockError{fmt::format(
                    "{} could not be written, and {} could not be put back as it was, so their blocks differ: {}",
                    files[i].string(), notPutBack, reason)});
            return std::unexpected(ManagedBlockError{fmt::format(
                "{} could not be written, so the files were left as they were: {}", files[i].string(), reason)});
        }
        written.push_back({target, text,
                           std::filesystem::exists(previous) ? std::optional(previous.permissions()) : std::nullopt});
        // The atomic writer makes a private file; a profile keeps the permissions it had.
        if (std::filesystem::exists(previous))
            std::filesystem::permissions(target, previous.permissions(), std::filesystem::perm_options::replace, error);
        note(notes, "path", fmt::format("wrote {} folder(s) into {}", list.size(), name));
    }
    return {};
}

std::vector<std::string> foldersNotingRefused(std::string_view profile, const NoteSink& notes) {
    auto entries = readBlock(profile);
    for (const auto& folder : entries.refused)
        note(notes, "path", "left out an entry of Pellory's block the shell would not read as written: " + folder);
    return std::move(entries.folders);
}

}  // namespace

std::expected<void, ManagedBlockError> setFolders(const std::vector<std::string>& list,
                                                  const std::vector<std::filesystem::path>& files,
                                                  const NoteSink& notes) {
    for (const auto& folder : list)
        if (const auto refused = refusal(folder)) return std::unexpected(ManagedBlockError{*refused});
    return write(list, files, notes);
}

std::expected<void, ManagedBlockError> addFolder(const std::string& folder,
                                                 const std::vector<std::filesystem::path>& files,
                                                 const NoteSink& notes) {
    if (const auto refused = refusal(folder)) return std::unexpected(ManagedBlockError{*refused});
    if (files.empty()) return std::unexpected(ManagedBlockError{"There is no startup file to add the folder to."});
    const auto text = readProfile(writeTarget(files.front()));
    if (!text) return std::unexpected(text.error());
    auto list = foldersNotingRefused(*text, notes);
    if (std::find(list.begin(), list.end(), folder) == list.end()) list.push_back(folder);
    return write(list, files, notes);
}

std::expected<void, ManagedBlockError> removeFolder(const std::string& folder,
                                                    const std::vector<std::filesystem::path>& files,
                                                    const NoteSink& notes) {
    if (files.empty()) return {};
    const auto text = readProfile(writeTarget(files.front()));
    if (!text) return std::unexpected(text.error());
    auto list = foldersNotingRefused(*text, notes);
    std::erase(list, folder);
    // Folders the user typed into the block by hand stay as written, unless the shell would not read them so.
    return write(list, files, notes);
}

}  // namespace pellory::ManagedPathBlock
