#pragma once
// The two fixes the PATH doctor can carry out with administrator rights, their command lines and
// undo texts, and the one runner of such a command: pkexec with the system's own password prompt.
#include "devtools/Notes.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pellory {

struct PathFix {
    struct CreateFolder {
        std::string path;
        bool parentExists = false;
        friend bool operator==(const CreateFolder&, const CreateFolder&) = default;
    };
    struct RemoveDeclaration {
        std::string file;
        friend bool operator==(const RemoveDeclaration&, const RemoveDeclaration&) = default;
    };
    std::variant<CreateFolder, RemoveDeclaration> kind;

    static PathFix createFolder(std::string path, bool parentExists) {
        return PathFix{CreateFolder{std::move(path), parentExists}};
    }
    static PathFix removeDeclaration(std::string file) { return PathFix{RemoveDeclaration{std::move(file)}}; }

    std::string title() const;     // "Create Folder" or "Delete File"
    std::string question() const;  // "Create /usr/local/bin?"
    std::string command() const;   // the shell command line that carries it out
    bool needsAdministrator() const { return true; }

    // One shell word: the text itself when every character is shell-safe, else single-quoted.
    static std::string word(std::string_view text);
    static std::string quoted(std::string_view text);
    // A command that prints the lines, one per line.
    static std::string writer(const std::vector<std::string>& lines);
    // A command that writes the lines into `file` with administrator rights.
    static std::string recreate(std::string_view file, const std::vector<std::string>& lines);

    friend bool operator==(const PathFix&, const PathFix&) = default;
};

namespace PrivilegedCommand {

struct Result {
    enum class Kind { failed, ran, cancelled };
    Kind kind = Kind::failed;
    std::string message;  // for failed: what the user is told

    static Result failed(std::string message) { return {Kind::failed, std::move(message)}; }
    static Result ran() { return {Kind::ran, {}}; }
    static Result cancelled() { return {Kind::cancelled, {}}; }
    friend bool operator==(const Result&, const Result&) = default;
};

// Exit status of pkexec when the user dismissed the password prompt or was not authorised.
inline constexpr int dismissedStatus = 126;

// What pkexec's finished run came to: ran (status 0), cancelled (the prompt dismissed, or not
// authorised), or failed with the command's own error output, trimmed (empty when it wrote
// nothing readable).
Result outcome(int exitStatus, const std::string& standardError);

std::optional<std::string> refusal(std::string_view command);
// Runs `/bin/sh -c command` through pkexec and waits as long as the prompt and the command take.
// Blocks the calling thread: never call it on the main queue.
Result run(const std::string& command, const NoteSink& notes = {}, const std::string& pkexec = "/usr/bin/pkexec");

}  // namespace PrivilegedCommand
}  // namespace pellory
