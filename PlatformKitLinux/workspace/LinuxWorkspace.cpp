#include "PlatformKitLinux/workspace/LinuxWorkspace.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "PlatformKit/dispatch/GlobalQueue.h"
#include "PlatformKit/log/Log.h"
#include "PlatformKit/log/Redaction.h"

namespace pellory::platform {

namespace fs = std::filesystem;

namespace {

const Logger& workspaceLog() {
    static const Logger logger("com.veskor.pellory", "workspace");
    return logger;
}

std::optional<std::string> readWholeFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return std::move(out).str();
}

struct EntryKeys {
    std::optional<std::string> name;
    bool hidden = false;
};

// Only the keys of the [Desktop Entry] group this backend uses; localised names are ignored.
EntryKeys readEntryKeys(const fs::path& path) {
    EntryKeys keys;
    std::ifstream in(path);
    std::string line;
    bool inMainGroup = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup) continue;
        auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        std::string key = line.substr(0, equals);
        std::string value = line.substr(equals + 1);
        while (!key.empty() && key.back() == ' ') key.pop_back();
        value.erase(0, value.find_first_not_of(' '));
        if (key == "Name") keys.name = value;
        if (key == "Hidden") keys.hidden = value == "true";
    }
    return keys;
}

bool succeeded(const std::expected<ProcessResult, ProcessError>& result) {
    return result && !result->timedOut && result->exitStatus == 0;
}

std::string failureText(const std::expected<ProcessResult, ProcessError>& result) {
    if (!result) return result.error().description();
    if (result->timedOut) return "it did not finish in time";
    std::string text = result->standardError;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    if (text.empty()) text = "exit status " + std::to_string(result->exitStatus);
    return text;
}

}  // namespace

LinuxWorkspace::LinuxWorkspace(fs::path procRoot, Environment environment, ProcessRunner run, Dispatcher dispatch)
    : procRoot_(std::move(procRoot)),
      environment_(std::move(environment)),
      run_(std::move(run)),
      dispatch_(std::move(dispatch)) {}

std::optional<std::string> LinuxWorkspace::processEnvironment(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

void LinuxWorkspace::background(std::function<void()> task) {
    GlobalQueue::shared(Qos::utility).async(std::move(task));
}

bool LinuxWorkspace::isValidBundleIdentifier(const std::string& id) {
    if (id.empty() || id.front() == '.' || id.front() == '-') return false;
    return std::all_of(id.begin(), id.end(), [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
               c == '-';
    });
}

std::vector<fs::path> LinuxWorkspace::applicationFolders() const {
    std::vector<fs::path> folders;
    auto nonEmpty = [this](const char* name) -> std::optional<std::string> {
        auto value = environment_(name);
        if (!value || value->empty()) return std::nullopt;
        return value;
    };
    if (auto dataHome = nonEmpty("XDG_DATA_HOME"))
        folders.push_back(fs::path(*dataHome) / "applications");
    else if (auto home = nonEmpty("HOME"))
        folders.push_back(fs::path(*home) / ".local/share/applications");
    std::string dataDirs = nonEmpty("XDG_DATA_DIRS").value_or("/usr/local/share:/usr/share");
    std::stringstream stream(dataDirs);
    std::string folder;
    while (std::getline(stream, folder, ':')) {
        // Relative entries are invalid in the search path and ignored.
        if (!folder.empty() && folder.front() == '/') folders.push_back(fs::path(folder) / "applications");
    }
    return folders;
}

std::optional<fs::path> LinuxWorkspace::desktopEntry(const std::string& bundleIdentifier) const {
    if (!isValidBundleIdentifier(bundleIdentifier)) return std::nullopt;
    for (const auto& folder : applicationFolders()) {
        fs::path candidate = folder / (bundleIdentifier + ".desktop");
        std::error_code error;
        if (!fs::is_regular_file(candidate, error)) continue;
        // The first entry of the name wins, also when it hides the application.
        if (readEntryKeys(candidate).hidden) return std::nullopt;
        return candidate;
    }
    return std::nullopt;
}

std::optional<RunningApplication> LinuxWorkspace::frontmostApplication() { return std::nullopt; }

std::vector<RunningApplication> LinuxWorkspace::runningApplications() {
    std::vector<RunningApplication> result;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(procRoot_, error)) {
        std::string name = entry.path().filename().string();
        if (name.empty() ||
            !std::all_of(name.begin(), name.end(), [](unsigned char c) { return c >= '0' && c <= '9'; }))
            continue;
        auto environ = readWholeFile(entry.path() / "environ");
        if (!environ) continue;
        std::optional<std::string> desktopFile, launchedPID;
        std::size_t start = 0;
        while (start < environ->size()) {
            std::size_t end = environ->find('\0', start);
            if (end == std::string::npos) end = environ->size();
            std::string_view variable(environ->data() + start, end - start);
            if (variable.starts_with("GIO_LAUNCHED_DESKTOP_FILE="))
                desktopFile = std::string(variable.substr(26));
            else if (variable.starts_with("GIO_LAUNCHED_DESKTOP_FILE_PID="))
                launchedPID = std::string(variable.substr(30));
            start = end + 1;
        }
        // Children inherit the variables; only the launched process itself is the application.
        if (!desktopFile || launchedPID != name) continue;
        fs::path entryPath(*desktopFile);
        if (entryPath.extension() != ".desktop") continue;
        RunningApplication app;
        app.processIdentifier = static_cast<ProcessID>(std::strtol(name.c_str(), nullptr, 10));
        app.bundleIdentifier = entryPath.stem().string();
        app.localizedName = readEntryKeys(entryPath).name;
        if (!app.localizedName) {
            if (auto comm = readWholeFile(entry.path() / "comm")) {
                while (!comm->empty() && comm->back() == '\n') comm->pop_back();
                app.localizedName = *comm;
            }
        }
        result.push_back(std::move(app));
    }
    std::sort(result.begin(), result.end(), [](const RunningApplication& a, const RunningApplication& b) {
        return a.processIdentifier < b.processIdentifier;
    });
    return result;
}

std::vector<RunningApplication> LinuxWorkspace::runningApplications(const std::string& bundleIdentifier) {
    auto all = runningApplications();
    std::erase_if(all, [&](const RunningApplication& app) { return app.bundleIdentifier != bundleIdentifier; });
    return all;
}

bool LinuxWorkspace::activate(ProcessID) { return false; }

std::optional<URL> LinuxWorkspace::urlForApplication(const std::string& bundleIdentifier) {
    auto entry = desktopEntry(bundleIdentifier);
    if (!entry) return std::nullopt;
    return URL::fileURL(entry->string());
}

void LinuxWorkspace::launchApplication(const std::string& bundleIdentifier, bool, LaunchCompletion completion) {
    auto entry = desktopEntry(bundleIdentifier);
    if (!entry) {
        dispatch_([completion = std::move(completion)]() {
            if (completion) completion(std::unexpected(WorkspaceError{WorkspaceError::Kind::notInstalled, {}}));
        });
        return;
    }
    RunningApplication launched{0, bundleIdentifier, readEntryKeys(*entry).name, false};
    ProcessRequest request{.executable = "gio", .arguments = {"launch", entry->string()}, .timeout = seconds(30)};
    dispatch_([run = run_, request = std::move(request), launched = std::move(launched),
               completion = std::move(completion)]() {
        auto result = run(request);
        if (!completion) return;
        if (succeeded(result))
            completion(launched);
        else
            completion(std::unexpected(WorkspaceError{WorkspaceError::Kind::launchFailed, failureText(result)}));
    });
}

bool LinuxWorkspace::open(const URL& url) {
    // Nothing opens a file that is not there; saying so at once lets the caller fall back.
    if (url.isFileURL()) {
        const std::string encoded = url.path();
        std::error_code error;
        if (!fs::exists(percent::decode(encoded).value_or(encoded), error)) return false;
    }
    ProcessRequest request{.executable = "xdg-open", .arguments = {url.absoluteString()}};
    // The opener's complaint may repeat the URL: public only when the URL has nothing to hide.
    const bool urlIsPublic = redact::url(url.absoluteString()) == url.absoluteString();
    dispatch_([run = run_, request = std::move(request), scheme = url.scheme(), urlIsPublic]() {
        auto result = run(request);
        if (succeeded(result)) return;
        if (urlIsPublic)
            workspaceLog().error("xdg-open could not open a {public} URL: {public}", scheme, failureText(result));
        else
            workspaceLog().error("xdg-open could not open a {public} URL: {}", scheme, failureText(result));
    });
    return true;
}

bool LinuxWorkspace::activateFileViewerSelecting(const std::vector<fs::path>& paths) {
    if (paths.empty()) return false;
    ProcessRequest showItems{
        .executable = "busctl",
        .arguments = {"--user", "call", "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                      "org.freedesktop.FileManager1", "ShowItems", "ass", std::to_string(paths.size())},
        .timeout = seconds(10)};
    for (const auto& path : paths) showItems.arguments.push_back(URL::fileURL(path.string()).absoluteString());
    showItems.arguments.push_back("");  // startup id
    ProcessRequest openFolder{.executable = "xdg-open",
                              .arguments = {URL::fileURL(paths.front().parent_path().string()).absoluteString()}};
    dispatch_([run = run_, showItems = std::move(showItems), openFolder = std::move(openFolder)]() {
        if (succeeded(run(showItems))) return;
        auto result = run(openFolder);
        if (!succeeded(result))
            workspaceLog().error("No file manager could show the item: {public}", failureText(result));
    });
    return true;
}

bool LinuxWorkspace::terminate(ProcessID pid) {
    if (pid <= 1 || pid == ownProcessIdentifier()) return false;
    return ::kill(pid, SIGTERM) == 0;
}

ProcessID LinuxWorkspace::ownProcessIdentifier() { return static_cast<ProcessID>(::getpid()); }

bool LinuxWorkspace::isRunning(ProcessID pid) {
    if (pid <= 0) return false;
    std::error_code error;
    return fs::is_directory(procRoot_ / std::to_string(pid), error);
}

std::vector<WindowInfo> LinuxWorkspace::onScreenWindows() { return {}; }

}  // namespace pellory::platform
