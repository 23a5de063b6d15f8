#include "devtools/PathDoctor.h"

#include "CoreKit/selection/Trimming.h"
#include "PlatformKit/files/Files.h"
#include "PlatformKit/foundation/UserAccount.h"
#include "PlatformKit/process/ChildProcess.h"
#include "devtools/ManagedPathBlock.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <set>

namespace pellory::PathDoctor {
namespace {

std::string_view trimBlanks(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

std::vector<std::string_view> splitKeepingEmpty(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        const auto end = text.find(separator, start);
        pieces.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return pieces;
}

std::vector<std::string_view> nonEmptyPieces(std::string_view path) {
    std::vector<std::string_view> kept;
    for (const auto piece : splitKeepingEmpty(path, '/'))
        if (!piece.empty()) kept.push_back(piece);
    return kept;
}

// Where udisks mounts removable drives (/media/USER, /run/media/USER): a drive's folder there goes
// away while it is unplugged.
bool isDriveParent(std::string_view folder) {
    const auto pieces = nonEmptyPieces(folder);
    if (pieces.size() == 2 && pieces[0] == "media") return true;
    return pieces.size() == 3 && pieces[0] == "run" && pieces[1] == "media";
}

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
    std::size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
    return text;
}

}  // namespace

std::string parentFolder(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return {};
    if (slash == 0) return "/";
    std::string_view parent = path.substr(0, slash);
    while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
    return std::string(parent);
}

std::vector<std::string> probeArguments() {
    return {"-lic", fmt::format("printf '\\n{}%s{}\\n' \"$PATH\"", beginMarker, endMarker)};
}

std::map<std::string, std::string> probeEnvironment(const std::string& shell, const std::string& home,
                                                    const std::string& user) {
    return {{"HOME", home}, {"USER", user}, {"LOGNAME", user}, {"SHELL", shell}, {"TERM", "xterm-256color"}};
}

std::optional<std::vector<std::string>> loginShellPath(platform::Duration timeout, const NoteSink& notes,
                                                       std::optional<std::string> shell) {
    const std::string program = shell ? *shell : platform::loginShell();
    platform::ProcessRequest request;
    request.executable = program;
    request.arguments = probeArguments();
    request.environment = probeEnvironment(program, platform::files::homeDirectory().string(), platform::userName());
    request.timeout = timeout;
    request.outputLimit = 1024 * 1024;
    const auto result = platform::runProcess(request);
    if (!result) {
        note(notes, "path", fmt::format("could not run {}: {}", program, result.error().description()));
        return std::nullopt;
    }
    if (result->timedOut) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout).count();
        note(notes, "path", fmt::format("the login shell did not answer within {}s", seconds));
        return std::nullopt;
    }
    if (text::isValidUTF8(result->standardOutput))
        if (const auto path = fenced(result->standardOutput)) return split(*path);
    note(notes, "path", "the shell printed no path between the markers");
    return std::nullopt;
}

std::optional<std::string> fenced(std::string_view output) {
    const auto begin = output.find(beginMarker);
    if (begin == std::string_view::npos) return std::nullopt;
    const auto start = begin + beginMarker.size();
    const auto end = output.find(endMarker, start);
    if (end == std::string_view::npos) return std::nullopt;
    return std::string(output.substr(start, end - start));
}

std::vector<std::string> split(std::string_view path) {
    std::vector<std::string> folders;
    for (const auto piece : splitKeepingEmpty(path, ':'))
        if (!piece.empty()) folders.emplace_back(piece);
    return folders;
}

std::vector<std::string> startupFiles(const std::string& shell, const std::string& home,
                                      const std::function<bool(const std::string&)>& exists) {
    const std::string name = std::filesystem::path(shell).filename().string();
    // pam_env sets /etc/environment for every session, whatever the shell.
    std::vector<std::string> files = {"/etc/environment", "/etc/profile"};
    if (name == "zsh") {
        files.insert(files.end(), {"/etc/zsh/zshenv", "/etc/zsh/zprofile", "/etc/zsh/zshrc", "~/.zshenv", "~/.zprofile",
                                   "~/.zshrc"});
    } else if (name == "bash") {
        files.push_back("/etc/bash.bashrc");
        const auto isThere = [&](const std::string& file) {
            const std::string path = home + file.substr(1);
            if (exists) return exists(path);
            std::error_code error;
            return std::filesystem::exists(std::filesystem::symlink_status(path, error));
        };
        const std::vector<std::string> logins = {"~/.bash_profile", "~/.bash_login", "~/.profile"};
        const auto first = std::find_if(logins.begin(), logins.end(), isThere);
        files.push_back(first == logins.end() ? "~/.profile" : *first);
        files.push_back("~/.bashrc");
    } else {
        files.push_back("~/.profile");
    }
    return files;
}

bool isStandardList(std::string_view file) { return file == "/etc/environment" || file == "/etc/profile"; }

std::vector<std::string> pathsDFiles(const std::string& folder, const FolderLister& contentsOfDirectory) {
    std::optional<std::vector<std::string>> names;
    if (contentsOfDirectory) {
        names = contentsOfDirectory(folder);
    } else {
        std::error_code error;
        std::vector<std::string> found;
        for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
            found.push_back(it->path().filename().string());
        if (!error) names = std::move(found);
    }
    std::vector<std::string> kept;
    for (const auto& name : names.value_or(std::vector<std::string>{}))
        if (!name.starts_with(".")) kept.push_back(name);
    std::sort(kept.begin(), kept.end());
    for (auto& name : kept) name = folder + "/" + name;
    return kept;
}

std::vector<std::string> declaredFolders(std::string_view line, const std::string& home) {
    if (line.starts_with("/") && line.find('=') == std::string_view::npos) return {std::string(line)};
    if (line.find("PATH") != std::string_view::npos || line.starts_with("path=") || line.starts_with("path+="))
        return folders(line, home);
    return {};
}

Declarations declarations(const std::vector<std::string>& files, const std::string& home, const FileReader& readFile) {
    const FileReader reader = readFile ? readFile : [](const std::string& path) -> std::optional<std::string> {
        const auto text = platform::files::readFile(path, ManagedPathBlock::largestFile);
        return text ? std::optional<std::string>(*text) : std::nullopt;
    };
    std::map<std::string, std::set<std::string>> found;
    for (const auto& file : files) {
        const std::string readPath = file.starts_with("~/") ? home + file.substr(1) : file;
        const auto contents = reader(readPath);
        if (!contents) continue;
        for (const auto piece : splitKeepingEmpty(*contents, '\n')) {
            std::string_view line = piece;
            // A file saved with carriage returns reads as one saved with line feeds.
            if (line.ends_with('\r')) line.remove_suffix(1);
            line = trimBlanks(line);
            if (line.empty() || line.starts_with("#")) continue;
            for (const auto& folder : declaredFolders(line, home)) found[folder].insert(file);
        }
    }
    Declarations result;
    for (auto& [folder, names] : found) result[folder] = std::vector<std::string>(names.begin(), names.end());
    return result;
}

std::string expandingHome(std::string_view text, const std::string& home) {
    std::string result = replaceAll(std::string(text), "${HOME}", home);
    // $HOME not followed by a name character, so $HOMEBREW_PREFIX stays.
    std::string expanded;
    for (std::size_t i = 0; i < result.size();) {
        if (result.compare(i, 5, "$HOME") == 0) {
            const std::size_t after = i + 5;
            const bool nameGoesOn = after < result.size() &&
                                    (std::isalnum(static_cast<unsigned char>(result[after])) || result[after] == '_');
            if (!nameGoesOn) {
                expanded += home;
                i = after;
                continue;
            }
        }
        expanded += result[i++];
    }
    // A ~/ at the start or after = : " ' ( or a blank.
    std::string tilded;
    for (std::size_t i = 0; i < expanded.size();) {
        const bool atOpener = i == 0 || std::string_view("=:\"'( ").find(expanded[i - 1]) != std::string_view::npos;
        if (atOpener && expanded.compare(i, 2, "~/") == 0) {
            tilded += home + "/";
            i += 2;
            continue;
        }
        tilded += expanded[i++];
    }
    return tilded;
}

std::vector<std::string> folders(std::string_view line, const std::string& home) {
    const std::string expanded = expandingHome(line, home);
    constexpr std::string_view openers = "=:\"'( \t";
    constexpr std::string_view closers = ":\"' \t$);`";
    std::vector<std::string> found;
    std::string token;
    bool open = false;
    std::optional<char> previous;
    auto finish = [&] {
        if (token.size() >= 2) found.push_back(token);
        token.clear();
        open = false;
    };
    for (const char c : expanded) {
        if (!open) {
            if (c == '/' && (!previous || openers.find(*previous) != std::string_view::npos)) {
                token = "/";
                open = true;
            }
        } else if (closers.find(c) != std::string_view::npos) {
            finish();
        } else {
            token += c;
        }
        previous = c;
    }
    if (open) finish();
    // Files a line reads are no folders: the system's own lists and sourced scripts.
    std::erase_if(found, [](const std::string& folder) {
        return folder == "/etc/environment" || folder == "/etc/profile" || folder.ends_with(".sh");
    });
    return found;
}

std::vector<PathEntry> entries(const std::vector<std::string>& path, const Declarations& declaredIn,
                               const std::function<bool(const std::string&)>& fileExists) {
    std::map<std::string, int> counts;
    for (const auto& folder : path) ++counts[folder];
    std::set<std::string> seen;
    std::vector<PathEntry> result;
    for (const auto& folder : path) {
        if (!seen.insert(folder).second) continue;
        PathEntry entry;
        entry.path = folder;
        if (const auto found = declaredIn.find(folder); found != declaredIn.end()) entry.sources = found->second;
        if (fileExists) {
            entry.exists = fileExists(folder);
        } else {
            std::error_code error;
            entry.exists = std::filesystem::exists(folder, error);
        }
        entry.occurrences = counts[folder];
        result.push_back(std::move(entry));
    }
    return result;
}

std::optional<std::string> nearestExistingAncestor(const std::string& path,
                                                   const std::function<bool(const std::string&)>& exists) {
    if (!path.starts_with("/")) return std::nullopt;
    std::string current = parentFolder(path);
    while (true) {
        if (current.empty()) return std::nullopt;
        if (exists(current)) return current;
        if (current == "/") return std::nullopt;
        current = parentFolder(current);
    }
}

bool isShared(std::string_view folder, const std::string& home) {
    while (folder.size() >= 2 && folder.back() == '/') folder.remove_suffix(1);
    // Never destroyed: worker threads read it, and one may still run while the program exits.
    static const auto& fixed = *new const std::vector<std::string>{
        "/",
        "/opt",
        "/usr",
        "/usr/local",
        "/usr/share",
        "/usr/lib",
        "/usr/libexec",
        "/home",
        "/var",
        "/etc",
        "/tmp",
        "/run",
        "/srv",
        "/media",
        "/mnt",
        "/snap",
        "/usr/local/share",
        "/usr/local/lib",
        "/usr/local/libexec",
        "/usr/local/include",
        "/usr/local/etc",
        "/usr/local/var",
        "/usr/local/opt",
        "/usr/local/Cellar",
        "/home/linuxbrew/.linuxbrew/opt",
        "/home/linuxbrew/.linuxbrew/Cellar",
    };
    if (std::find(fixed.begin(), fixed.end(), folder) != fixed.end()) return true;
    for (const auto& suffix : {"", "/.local", "/.local/share", "/.config", "/.cache"})
        if (folder == home + suffix) return true;
    // A drive's mount point, and the folder udisks mounts drives in.
    const auto pieces = nonEmptyPieces(folder);
    if (isDriveParent(folder)) return true;
    if (pieces.size() == 3 && pieces[0] == "media") return true;
    return pieces.size() == 4 && pieces[0] == "run" && pieces[1] == "media";
}

std::vector<std::string> levelsToCreate(const std::string& path, const std::optional<std::string>& below) {
    if (!below) return {path};
    std::vector<std::string> levels;
    std::string current = path;
    while (current != *below && current != "/" && !current.empty()) {
        levels.push_back(current);
        current = parentFolder(current);
    }
    if (levels.empty()) levels.push_back(path);
    return levels;
}

std::optional<std::string> disconnectedVolume(const std::string& path,
                                              const std::optional<std::string>& nearestAncestor) {
    if (!nearestAncestor || !isDriveParent(*nearestAncestor)) return std::nullopt;
    std::string parent = *nearestAncestor;
    while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
    if (!path.starts_with(parent + "/")) return std::nullopt;
    const auto depth = nonEmptyPieces(parent).size();
    const auto pieces = nonEmptyPieces(path);
    if (pieces.size() <= depth) return std::nullopt;
    return parent + "/" + std::string(pieces[depth]);
}

std::optional<PathDeclaration> declaration(const std::string& file, const std::string& home, const Disk& disk) {
    const auto contents = disk.read(file);
    if (!contents) return std::nullopt;
    PathDeclaration result;
    result.file = file;
    for (const auto piece : splitKeepingEmpty(*contents, '\n')) result.lines.emplace_back(piece);
    if (!result.lines.empty() && result.lines.back().empty()) result.lines.pop_back();
    for (const auto& raw : result.lines) {
        std::string_view line = raw;
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = trimBlanks(line);
        if (line.empty() || line.starts_with("#")) continue;
        const auto declared = declaredFolders(line, home);
        if (declared.empty()) result.doesMore = true;
        result.folders.insert(result.folders.end(), declared.begin(), declared.end());
    }
    for (const auto& folder : result.folders) {
        if (!folder.starts_with("/") || disk.exists(folder)) continue;
        result.missing.push_back(folder);
        const auto ancestor = nearestExistingAncestor(folder, disk.exists);
        if (!ancestor) continue;
        if (disconnectedVolume(folder, ancestor))
            result.disconnected.push_back(folder);
        else if (!isShared(*ancestor, home))
            result.waiting.push_back(folder);
    }
    result.created = disk.created(file);
    result.owner = disk.owner(file);
    return result;
}

std::vector<PathEntry> withFacts(const std::vector<PathEntry>& input, const std::vector<std::string>& managed,
                                 const std::string& home, const Disk& disk, const std::string& blockFile) {
    std::vector<PathEntry> result;
    for (auto entry : input) {
        PathFacts facts;
        facts.blockFile = blockFile;
        facts.addedByPellory = std::find(managed.begin(), managed.end(), entry.path) != managed.end();
        if (!entry.exists) {
            if (const auto ancestor = nearestExistingAncestor(entry.path, disk.exists)) {
                facts.nearestAncestor = ancestor;
                facts.ancestorModified = disk.modified(*ancestor);
                facts.ancestorIsShared = isShared(*ancestor, home);
                const auto levels = levelsToCreate(entry.path, ancestor);
                for (auto level = levels.rbegin(); level != levels.rend(); ++level) {
                    if (const auto target = disk.linkDestination(*level)) {
                        facts.brokenLink = *level;
                        facts.brokenLinkTarget = target;
                        break;
                    }
                }
            }
            for (const auto& source : entry.sources) {
                if (!source.starts_with(declarationPrefix)) continue;
                facts.declaration = declaration(source, home, disk);
                break;
            }
        }
        entry.facts = std::move(facts);
        result.push_back(std::move(entry));
    }
    return result;
}

Survey survey(platform::Duration timeout, const NoteSink& notes) {
    const std::string shell = platform::loginShell();
    const std::filesystem::path homeFolder = platform::files::homeDirectory();
    const std::string home = homeFolder.string();
    Survey result;
    const auto path = loginShellPath(timeout, notes, shell);
    result.shellAnswered = path.has_value();
    auto files = startupFiles(shell, home);
    for (auto& file : pathsDFiles(std::string(declarationFolder))) files.push_back(std::move(file));
    const auto declared = declarations(files, home);
    result.profile = ManagedPathBlock::profileFile(shell, homeFolder);
    result.interactive = ManagedPathBlock::interactiveFile(shell, homeFolder);
    const auto profileText = platform::files::readFile(result.profile, ManagedPathBlock::largestFile);
    const auto managed = profileText ? ManagedPathBlock::folders(*profileText) : std::vector<std::string>{};
    result.entries = withFacts(entries(path.value_or(std::vector<std::string>{}), declared), managed, home,
                               Disk::live(), ManagedPathBlock::displayName(result.profile, homeFolder));
    return result;
}

}  // namespace pellory::PathDoctor
