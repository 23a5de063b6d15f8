#include "devtools/PathFix.h"

#include "CoreKit/selection/Trimming.h"
#include "PlatformKit/process/ChildProcess.h"
#include "devtools/PathDoctor.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace pellory {
namespace {

constexpr std::string_view shellSafe = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+@%,:";

std::string trimmedOutput(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

}  // namespace

std::string PathFix::title() const {
    return std::holds_alternative<CreateFolder>(kind) ? "Create Folder" : "Delete File";
}

std::string PathFix::question() const {
    if (const auto* create = std::get_if<CreateFolder>(&kind)) return "Create " + create->path + "?";
    return "Delete " + std::get<RemoveDeclaration>(kind).file + "?";
}

std::string PathFix::command() const {
    if (const auto* remove = std::get_if<RemoveDeclaration>(&kind)) return "rm " + word(remove->file);
    const auto& create = std::get<CreateFolder>(kind);
    std::string command;
    if (!create.parentExists) command = "mkdir -p " + word(PathDoctor::parentFolder(create.path)) + " && ";
    const std::string folder = word(create.path);
    // A plain mkdir: a folder that appeared meanwhile stops the chain before anything changes.
    return command + "mkdir " + folder + " && chown root:root " + folder + " && chmod 755 " + folder;
}

std::string PathFix::word(std::string_view text) {
    const bool safe = !text.empty() && !text.starts_with("-") && std::all_of(text.begin(), text.end(), [](char c) {
        return shellSafe.find(c) != std::string_view::npos;
    });
    return safe ? std::string(text) : quoted(text);
}

std::string PathFix::quoted(std::string_view text) {
    std::string result = "'";
    for (const char c : text) result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return result + "'";
}

std::string PathFix::writer(const std::vector<std::string>& lines) {
    if (lines.size() == 1 && !lines[0].empty() && !lines[0].starts_with("-") &&
        lines[0].find('\\') == std::string::npos)
        return "echo " + quoted(lines[0]);
    std::string command = "printf '%s\\n' ";
    for (std::size_t i = 0; i < lines.size(); ++i) command += (i ? " " : "") + quoted(lines[i]);
    return command;
}

std::string PathFix::recreate(std::string_view file, const std::vector<std::string>& lines) {
    return writer(lines) + " | sudo tee " + word(file);
}

namespace PrivilegedCommand {

std::optional<std::string> refusal(std::string_view command) {
    if (command.find('"') != std::string_view::npos) return "Refused a command containing a quote.";
    if (command.find('\\') != std::string_view::npos) return "Refused a command containing a backslash.";
    return std::nullopt;
}

Result outcome(int exitStatus, const std::string& standardError) {
    if (exitStatus == 0) return Result::ran();
    if (exitStatus == dismissedStatus) return Result::cancelled();
    return Result::failed(trimmedOutput(text::isValidUTF8(standardError) ? standardError : std::string_view()));
}

Result run(const std::string& command, const NoteSink& notes, const std::string& pkexec) {
    if (const auto refused = refusal(command)) return Result::failed(*refused);
    platform::ProcessRequest request;
    request.executable = pkexec;
    request.arguments = {"/bin/sh", "-c", command};
    request.outputLimit = 64 * 1024;
    const auto result = platform::runProcess(request);
    if (!result) {
        if (result.error().kind == platform::ProcessError::Kind::notFound)
            return Result::failed("pkexec is not on this computer; the Debian package pkexec provides it.");
        return Result::failed(result.error().description());
    }
    auto ended = outcome(result->exitStatus, result->standardError);
    if (ended.kind == Result::Kind::ran) note(notes, "fix", "ran: " + command);
    if (ended.kind == Result::Kind::cancelled) note(notes, "fix", "cancelled at the password prompt");
    if (ended.kind == Result::Kind::failed) note(notes, "fix", "failed: " + ended.message);
    return ended;
}

}  // namespace PrivilegedCommand
}  // namespace pellory
