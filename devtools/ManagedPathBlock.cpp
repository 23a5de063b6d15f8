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

// How the block is told from the user's text: a begin marker and an end marker, each a whole line
// of its own (a trailing carriage return allowed); a marker quoted inside another line, a comment
// that mentions it for one, is the user's text. The block is the first end marker after the first
// begin marker, opened by the last begin marker before it, so a stray begin marker above it never
// pulls the user's lines in; a second block is the user's text.
//
// Inside the block, the program's lines are its comment, blank lines and the entries (guarded
// lines, or the bare exports blocks held before). Every other line is the user's own, an entry
// the program would not have written among them (the user's `export PATH="$HOME/.cargo/bin:$PATH"`
// or an entry edited so that the shell would not read it as written, which is said): it is kept,
// moved to just after the block, so that it is never lost and never taken for the program's again.
struct Line {
    std::size_t from, to, next;  // its first character, one past its last (before "\r\n" or "\n"), the next line's
};

std::vector<Line> linesOf(std::string_view text) {
    std::vector<Line> lines;
    for (std::size_t at = 0; at < text.size();) {
        const auto feed = text.find('\n', at);
        const std::size_t next = feed == std::string_view::npos ? text.size() : feed + 1;
        std::size_t to = feed == std::string_view::npos ? text.size() : feed;
        if (to > at && text[to - 1] == '\r') --to;
        lines.push_back({at, to, next});
        at = next;
    }
    return lines;
}

struct Block {
    std::size_t from, to;  // the begin marker line's first character, one past the end marker line's break
    std::vector<std::string> folders, refused;
    std::vector<std::string_view> userLines;  // as written, without their line breaks
};

std::string_view trimBlanks(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The folder an entry line names, or nothing when the line is not an entry.
std::optional<std::string> entryFolder(std::string_view line) {
    const auto assignment = line.find("export PATH=\"");
    if (assignment == std::string_view::npos) return std::nullopt;
    if (assignment != 0 && !line.starts_with("case ")) return std::nullopt;
    const auto quote = assignment + std::string_view("export PATH=").size();
    const auto colon = line.find(':', quote + 1);
    if (colon == std::string_view::npos || colon == quote + 1) return std::nullopt;
    return std::string(line.substr(quote + 1, colon - quote - 1));
}

std::optional<Block> findBlock(std::string_view text) {
    const auto lines = linesOf(text);
    const auto is = [&](const Line& line, std::string_view marker) {
        return text.substr(line.from, line.to - line.from) == marker;
    };
    std::size_t first = 0;
    while (first < lines.size() && !is(lines[first], begin)) ++first;
    std::size_t close = first + 1;
    while (close < lines.size() && !is(lines[close], end)) ++close;
    if (close >= lines.size()) return std::nullopt;
    std::size_t open = close - 1;
    while (!is(lines[open], begin)) --open;
    Block block{lines[open].from, lines[close].next, {}, {}, {}};
    for (std::size_t i = open + 1; i < close; ++i) {
        const auto written = text.substr(lines[i].from, lines[i].to - lines[i].from);
        const auto line = trimBlanks(written);
        if (line.empty() || line == comment) continue;
        if (auto folder = entryFolder(line)) {
            if (!refusal(*folder)) {
                block.folders.push_back(std::move(*folder));
                continue;
            }
            block.refused.push_back(std::move(*folder));
        }
        block.userLines.push_back(written);
    }
    return block;
}

// The file's own line break, for the breaks added around the block: the first one it uses.
std::string_view lineBreak(std::string_view text) {
    const auto feed = text.find('\n');
    return feed != std::string_view::npos && feed > 0 && text[feed - 1] == '\r' ? "\r\n" : "\n";
}

// Where a first block goes in the file's lines: before a last line that hands the login shell over
// to another program (`exec startx`, `[ "$(tty)" = /dev/tty1 ] && exec startx`), which a login
// shell never comes back from; else at the end.
std::optional<Line> finalExec(std::string_view text) {
    const auto lines = linesOf(text);
    auto last = std::find_if(lines.rbegin(), lines.rend(), [&](const Line& line) {
        return !trimBlanks(text.substr(line.from, line.to - line.from)).empty();
    });
    if (last == lines.rend()) return std::nullopt;
    const std::string_view line = trimBlanks(text.substr(last->from, last->to - last->from));
    for (std::size_t at = line.find("exec"); at != std::string_view::npos; at = line.find("exec", at + 1)) {
        const std::size_t after = at + 4;
        if (after < line.size() && line[after] != ' ' && line[after] != '\t') continue;
        const std::string_view lead = trimBlanks(line.substr(0, at));
        if (lead.empty() || lead.ends_with("&&") || lead.ends_with("||") || lead.ends_with(';') ||
            lead.ends_with("then") || lead.ends_with("do"))
            return *last;
    }
    return std::nullopt;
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
    auto block = findBlock(profile);
    if (!block) return {};
    return {std::move(block->folders), std::move(block->refused)};
}

std::string apply(const std::vector<std::string>& list, std::string_view profile) {
    const std::string rendered = render(list);
    const auto block = findBlock(profile);
    const std::string_view lineEnd = lineBreak(profile);
    if (!block) {
        if (rendered.empty()) return std::string(profile);
        // Before a final exec, with nothing added around it, so that taking it out again gives the
        // file back as it was.
        if (const auto exec = finalExec(profile))
            return std::string(profile.substr(0, exec->from)) + rendered + "\n" + std::string(profile.substr(exec->from));
        // Else last, after an empty line. A file without a last line break keeps going without
        // one, after the block, so that taking the block out again leaves it so.
        std::string text(profile);
        if (text.empty()) return rendered + "\n";
        if (!text.ends_with('\n')) return text + std::string(lineEnd) + std::string(lineEnd) + rendered;
        return text + std::string(lineEnd) + rendered + "\n";
    }
    // Replaced where it stands: everything before and after it keeps its bytes. The block's own
    // lines end in "\n", as the shell needs; the break after the end marker stays as it was.
    const std::string_view before = profile.substr(0, block->from);
    const std::string_view after = profile.substr(block->to);
    const std::string_view upToEnd = profile.substr(0, block->to);
    const std::string_view endBreak = upToEnd.ends_with("\r\n") ? "\r\n" : upToEnd.ends_with('\n') ? "\n" : "";
    // The user's lines, each with the file's break but the last, which takes the end marker's.
    std::string moved;
    for (std::size_t i = 0; i < block->userLines.size(); ++i) {
        moved.append(block->userLines[i]);
        moved.append(i + 1 < block->userLines.size() ? lineEnd : endBreak);
    }
    std::string text(before);
    if (rendered.empty()) {
        // Taking out the last block takes the empty line that set it apart too, so that adding a
        // folder and removing it again gives the file back as it was.
        // A block that ended the file without a line break was added to a file without one: both
        // breaks go.
        if (after.empty() && moved.empty()) {
            for (const std::string_view blank : {std::string_view("\r\n\r\n"), std::string_view("\n\n")})
                if (text.ends_with(blank)) {
                    text.resize(text.size() - (endBreak.empty() ? blank.size() : blank.size() / 2));
                    break;
                }
        }
        // The user's lines keep the place where the block stood.
        return text + moved + std::string(after);
    }
    text += rendered;
    if (moved.empty())
        text += endBreak;
    else
        text += "\n" + moved;
    return text + std::string(after);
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
                return std::unexpected(
                    ManagedBlockError{fmt::format("{} could not be written: {}", files[i].string(), reason)});
            const std::string notPutBack = putBack(written, notes);
            if (!notPutBack.empty())
                return std::unexpected(ManagedBlockError{fmt::format(
                    "{} could not be written, and {} could not be put back as it was, so their blocks differ: {}",
                    files[i].string(), notPutBack, reason)});
            return std::unexpected(ManagedBlockError{fmt::format(
                "{} could not be written, so the files were left as they were: {}", files[i].string(), reason)});
        }
        written.push_back(
            {target, text, std::filesystem::exists(previous) ? std::optional(previous.permissions()) : std::nullopt});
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
        note(notes, "path",
             "kept a line of Pellory's block that Pellory did not write, just after the block, as the user's own: " +
                 folder);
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
