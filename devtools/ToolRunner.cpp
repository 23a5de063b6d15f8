#include "devtools/ToolRunner.h"

#include "CoreKit/selection/Trimming.h"
#include "PlatformKit/files/FileFacts.h"
#include "PlatformKit/files/Files.h"
#include "PlatformKit/process/ChildProcess.h"
#include "devtools/PathDoctor.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

namespace pellory {
namespace {

std::string trimmedToolOutput(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1));
}

}  // namespace

std::string ToolCleanup::commandLine() const {
    std::string line = tool;
    for (const auto& argument : arguments) line += " " + argument;
    return line;
}

const std::vector<ToolCleanup>& ToolCleanup::all() {
    // Never destroyed: worker threads read it, and one may still run while the program exits.
    static const auto& cleanups = *new const std::vector<ToolCleanup>{
        {"brew",
         "Homebrew",
         "brew",
         {"cleanup", "--prune=all", "-s"},
         "Removes old versions and the download cache, keeping what is installed."},
        {"npm",
         "npm",
         "npm",
         {"cache", "clean", "--force"},
         "Empties the cache npm itself manages, rather than the folder underneath it."},
        {"go-modcache",
         "Go modules",
         "go",
         {"clean", "-modcache"},
         "The only correct way to empty ~/go/pkg/mod \u2014 its files are read-only, and a plain delete stops half "
         "way."},
        {"simctl",
         "Unavailable simulators",
         "xcrun",
         {"simctl", "delete", "unavailable"},
         "Deletes simulators whose runtime is no longer installed. The ones you use are untouched."},
        {"pod",
         "CocoaPods",
         "pod",
         {"cache", "clean", "--all"},
         "Empties the pod cache through CocoaPods, so its index stays consistent."},
    };
    return cleanups;
}

namespace ToolRunner {

std::vector<std::string> fallbackPath(const std::filesystem::path& home) {
    const std::string h = home.string();
    return {"/home/linuxbrew/.linuxbrew/bin",
            "/usr/local/bin",
            "/usr/bin",
            "/bin",
            "/usr/sbin",
            "/sbin",
            h + "/.cargo/bin",
            h + "/.local/bin",
            h + "/go/bin"};
}

std::vector<std::string> searchPath(const std::optional<std::vector<std::string>>& loginShellPath,
                                    const std::filesystem::path& home) {
    auto fallback = fallbackPath(home);
    if (!loginShellPath || loginShellPath->empty()) return fallback;
    std::vector<std::string> result = *loginShellPath;
    for (auto& folder : fallback)
        if (std::find(loginShellPath->begin(), loginShellPath->end(), folder) == loginShellPath->end())
            result.push_back(std::move(folder));
    return result;
}

std::vector<std::string> searchPath(const NoteSink& notes) {
    return searchPath(PathDoctor::loginShellPath(loginShellTimeout, notes), platform::files::homeDirectory());
}

std::optional<std::string> locate(const std::string& tool, const std::vector<std::string>& folders) {
    if (tool.empty() || tool.find('/') != std::string::npos) return std::nullopt;
    for (const auto& folder : folders) {
        if (!folder.starts_with("/")) continue;
        const std::string candidate = folder + "/" + tool;
        if (platform::files::isExecutableFile(candidate)) return candidate;
    }
    return std::nullopt;
}

std::optional<std::string> debianPackage(const std::string& tool) {
    // Never destroyed: worker threads read it, and one may still run while the program exits.
    static const auto& packages = *new const std::map<std::string, std::string>{
        {"npm", "npm"},
        {"go", "golang-go"},
        {"git", "git"},
        {"ssh-add", "openssh-client"},
        {"ping", "iputils-ping"},
        {"traceroute", "traceroute"},
        {"dig", "bind9-dnsutils"},
        {"pkexec", "pkexec"},
        {"resolvectl", "systemd-resolved"},
        {"snapper", "snapper"},
        {"timeshift", "timeshift"},
    };
    const auto found = packages.find(tool);
    return found == packages.end() ? std::nullopt : std::optional<std::string>(found->second);
}

std::string notOnThisComputer(const std::string& tool) {
    std::string text = tool + " is not on this computer.";
    if (const auto package = debianPackage(tool)) text += fmt::format(" The Debian package {} provides it.", *package);
    return text;
}

ToolRunOutcome run(const ToolCleanup& cleanup, platform::Duration timeout, const std::vector<std::string>& folders,
                   const NoteSink& notes) {
    using Kind = ToolRunOutcome::Kind;
    const auto executable = locate(cleanup.tool, folders);
    if (!executable) {
        return {Kind::missing, notOnThisComputer(cleanup.tool)};
    }
    platform::ProcessRequest request;
    request.executable = *executable;
    request.arguments = cleanup.arguments;
    request.mergeStandardError = true;
    request.timeout = timeout;
    request.outputLimit = 1024 * 1024;
    note(notes, "reclaim", "running " + cleanup.commandLine());
    const auto result = platform::runProcess(request);
    if (!result)
        return {Kind::couldNotRun, fmt::format("Could not run {}: {}", cleanup.title, result.error().description())};
    if (result->timedOut) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout).count();
        note(notes, "reclaim", fmt::format("{} stopped after {}s", cleanup.id, seconds));
        return {Kind::timedOut, fmt::format("Stopped after {}s. It may have done part of the work.", seconds)};
    }
    const std::string output =
        text::isValidUTF8(result->standardOutput) ? trimmedToolOutput(result->standardOutput) : std::string();
    note(notes, "reclaim", fmt::format("{} finished with status {}", cleanup.id, result->exitStatus));
    if (result->exitStatus == 0)
        return {Kind::done, output.empty() ? fmt::format("Done. {} reported nothing.", cleanup.title) : output};
    // A failure is told as one, with what the tool said about it.
    const std::string status = fmt::format("{} exited with status {}.", cleanup.title, result->exitStatus);
    return {Kind::failed, output.empty() ? status : status + " " + output};
}

}  // namespace ToolRunner

namespace ToolCleanups {

std::vector<ToolCleanup> available(const std::vector<std::string>& searchPath) {
    std::vector<ToolCleanup> found;
    for (const auto& cleanup : ToolCleanup::all())
        if (ToolRunner::locate(cleanup.tool, searchPath)) found.push_back(cleanup);
    return found;
}

}  // namespace ToolCleanups
}  // namespace pellory
