#include "PlatformKitLinux/workspace/LinuxWorkspace.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string_view>

#include "PlatformKit/dispatch/MainThreadGuard.h"
#include "PlatformKit/dispatch/WorkQueue.h"
#include "PlatformKit/log/Log.h"
#include "PlatformKit/log/Redaction.h"
#include "PlatformKitLinux/wayland/Connection.h"

namespace pellory::platform {

namespace fs = std::filesystem;

namespace {

const Logger& workspaceLog() {
    static const Logger logger("com.veskor.pellory", "workspace");
    return logger;
}

// A /proc file, at most `limit` bytes of it: a process's environment and arguments are its own to
// make as large as the kernel lets it.
std::optional<std::string> readWholeFile(const fs::path& path, std::size_t limit = 64 * 1024) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text;
    char buffer[16384];
    while (text.size() < limit) {
        in.read(buffer, static_cast<std::streamsize>(std::min(sizeof buffer, limit - text.size())));
        if (in.gcount() <= 0) break;
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad()) return std::nullopt;
    return text;
}

// The arguments after the program in /proc/<pid>/cmdline (NUL-separated); nothing for a process
// that has none to show (a kernel thread) or cut short by the limit.
std::optional<std::vector<std::string>> commandArguments(const std::string& cmdline) {
    if (cmdline.empty() || cmdline.back() != '\0') return std::nullopt;
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start < cmdline.size()) {
        const auto end = cmdline.find('\0', start);
        words.emplace_back(cmdline.substr(start, end - start));
        start = end + 1;
    }
    words.erase(words.begin());
    return words;
}

// Digits only: /proc's process folders, never "self" or "thread-self".
bool isProcessFolderName(const std::string& name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::string> environmentValue(const std::string& environ, std::string_view name) {
    std::size_t start = 0;
    while (start < environ.size()) {
        std::size_t end = environ.find('\0', start);
        if (end == std::string::npos) end = environ.size();
        std::string_view variable(environ.data() + start, end - start);
        if (variable.size() > name.size() && variable.starts_with(name) && variable[name.size()] == '=')
            return std::string(variable.substr(name.size() + 1));
        start = end + 1;
    }
    return std::nullopt;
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

// Why an opener did not open, for the user: never its own words, which may repeat the address.
std::string openerFailure(const std::expected<ProcessResult, ProcessError>& result) {
    if (!result && result.error().kind == ProcessError::Kind::notFound)
        return "xdg-open, which hands things to your usual programs, is not installed (it comes with xdg-utils).";
    if (!result) return result.error().description();
    if (result->timedOut) return "The program that should have opened it did not answer.";
    // xdg-open's own status for "no program for this".
    if (result->exitStatus == 3) return "No program on this computer is set up to open it.";
    return "The program set up to open it reported a failure.";
}

}  // namespace

LinuxWorkspace::LinuxWorkspace(fs::path procRoot, Environment environment, ProcessRunner run, Dispatcher dispatch)
    : procRoot_(std::move(procRoot)),
      environment_(std::move(environment)),
      run_(std::move(run)),
      dispatch_(std::move(dispatch)),
      entryCache_(std::make_shared<EntryCache>()) {}

std::optional<std::string> LinuxWorkspace::processEnvironment(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

void LinuxWorkspace::background(std::function<void()> task) {
    // Launches and openings leave in the order asked, and quit waits for one on its way.
    static auto* const queue = new WorkQueue("com.veskor.pellory.workspace", Qos::userInitiated);
    queue->write(std::move(task));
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
        const auto entry = readDesktopEntry(candidate);
        if (!entry || entry->hidden) return std::nullopt;
        return candidate;
    }
    return std::nullopt;
}

// The entries are read again only when a folder's listing or time of change is not what it was.
struct LinuxWorkspace::EntryCache {
    std::mutex mutex;
    std::string signature;
    std::shared_ptr<const DesktopEntries> entries;
};

std::shared_ptr<const DesktopEntries> LinuxWorkspace::entries() const {
    const auto folders = applicationFolders();
    const auto path = searchPath();
    std::string signature;
    for (const auto& folder : path) {
        signature += folder.string();
        signature += ':';
    }
    signature += '\0';
    for (const auto& folder : folders) {
        signature += folder.string();
        signature += '\0';
        std::error_code error;
        const auto changed = fs::last_write_time(folder, error);
        if (error) continue;
        signature += std::to_string(changed.time_since_epoch().count());
        std::vector<std::string> names;
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
            names.push_back(it->path().filename().string());
        std::sort(names.begin(), names.end());
        for (const auto& name : names) {
            signature += '/';
            signature += name;
        }
        signature += '\0';
    }
    {
        std::lock_guard lock(entryCache_->mutex);
        if (entryCache_->entries && entryCache_->signature == signature) return entryCache_->entries;
    }
    auto read = std::make_shared<const DesktopEntries>(DesktopEntries::read(folders, path));
    std::lock_guard lock(entryCache_->mutex);
    entryCache_->signature = std::move(signature);
    entryCache_->entries = read;
    return read;
}

std::string LinuxWorkspace::locale() const {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (auto value = environment_(name); value && !value->empty()) return *value;
    return {};
}

std::vector<fs::path> LinuxWorkspace::searchPath() const {
    std::vector<fs::path> folders;
    auto path = environment_("PATH");
    std::stringstream stream(path && !path->empty() ? *path : std::string("/usr/local/bin:/usr/bin:/bin"));
    std::string folder;
    while (std::getline(stream, folder, ':'))
        if (!folder.empty() && folder.front() == '/') folders.push_back(folder);
    return folders;
}

struct LinuxWorkspace::ProcessFacts {
    ProcessID pid = 0;
    ProcessID parent = 0;
    std::optional<fs::path> executable;
    // The desktop entry this very process was launched from (its children inherit the variable).
    std::optional<fs::path> launchedFrom;
    // The Flatpak or Snap it runs in, as its desktop entry's id.
    std::optional<std::string> packagedAs;
    std::optional<std::string> commandName;
    // What it was started with after its program; nothing when unreadable.
    std::optional<std::vector<std::string>> arguments;
};

namespace {

// A snap's scope ends in a UUID, after '-' (or '.' with an older snapd).
bool endsWithScopeUUID(std::string_view name) {
    constexpr std::size_t length = 36;
    if (name.size() <= length) return false;
    const auto uuid = name.substr(name.size() - length);
    for (std::size_t i = 0; i < length; ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? uuid[i] != '-' : !std::isxdigit(static_cast<unsigned char>(uuid[i]))) return false;
    }
    const char before = name[name.size() - length - 1];
    return before == '-' || before == '.';
}

}  // namespace

std::optional<std::string> LinuxWorkspace::packagedApplication(std::string_view cgroup) {
    std::size_t start = 0;
    while (start < cgroup.size()) {
        auto end = cgroup.find('\n', start);
        if (end == std::string_view::npos) end = cgroup.size();
        const auto line = cgroup.substr(start, end - start);
        start = end + 1;
        // The unit is the path's last part.
        const auto slash = line.rfind('/');
        if (slash == std::string_view::npos) continue;
        auto unit = line.substr(slash + 1);
        if (unit.starts_with("app-flatpak-") && unit.ends_with(".scope")) {
            unit.remove_prefix(std::string_view("app-flatpak-").size());
            unit.remove_suffix(std::string_view(".scope").size());
            const auto dash = unit.rfind('-');
            if (dash == std::string_view::npos || dash == 0) continue;
            std::string id(unit.substr(0, dash));
            if (isValidBundleIdentifier(id)) return id;
            continue;
        }
        if (unit.starts_with("snap.")) {
            unit.remove_prefix(std::string_view("snap.").size());
            for (const std::string_view suffix : {".scope", ".service"})
                if (unit.ends_with(suffix)) unit.remove_suffix(suffix.size());
            if (endsWithScopeUUID(unit)) unit.remove_suffix(37);
            const auto dot = unit.find('.');
            if (dot == std::string_view::npos || dot == 0 || dot + 1 == unit.size()) continue;
            std::string id = std::string(unit.substr(0, dot)) + '_' + std::string(unit.substr(dot + 1));
            if (isValidBundleIdentifier(id)) return id;
        }
    }
    return std::nullopt;
}

std::optional<ProcessID> LinuxWorkspace::parentProcess(std::string_view stat) {
    // The name may hold spaces and parentheses, so count from its end.
    const auto close = stat.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    std::istringstream fields(std::string(stat.substr(close + 1)));
    std::string state;
    long parent = 0;
    if (!(fields >> state >> parent) || parent < 0 || parent > std::numeric_limits<ProcessID>::max())
        return std::nullopt;
    return static_cast<ProcessID>(parent);
}

std::optional<LinuxWorkspace::ProcessFacts> LinuxWorkspace::readProcess(const std::string& pid) const {
    if (!isProcessFolderName(pid)) return std::nullopt;
    const fs::path folder = procRoot_ / pid;
    std::error_code error;
    if (!fs::is_directory(folder, error)) return std::nullopt;

    ProcessFacts facts;
    facts.pid = static_cast<ProcessID>(std::strtol(pid.c_str(), nullptr, 10));
    if (auto target = fs::read_symlink(folder / "exe", error); !error && target.is_absolute()) {
        // The kernel marks an executable replaced since the start, as an update does.
        constexpr std::string_view deleted = " (deleted)";
        auto text = target.string();
        if (text.ends_with(deleted)) text.resize(text.size() - deleted.size());
        facts.executable = fs::path(text);
    }
    if (auto environ = readWholeFile(folder / "environ", 1024 * 1024)) {
        auto file = environmentValue(*environ, "GIO_LAUNCHED_DESKTOP_FILE");
        if (file && fs::path(*file).extension() == ".desktop" &&
            environmentValue(*environ, "GIO_LAUNCHED_DESKTOP_FILE_PID") == pid)
            facts.launchedFrom = fs::path(*file);
    }
    if (auto cgroup = readWholeFile(folder / "cgroup")) facts.packagedAs = packagedApplication(*cgroup);
    if (auto comm = readWholeFile(folder / "comm")) {
        while (!comm->empty() && comm->back() == '\n') comm->pop_back();
        if (!comm->empty()) facts.commandName = std::move(*comm);
    }
    if (auto stat = readWholeFile(folder / "stat")) facts.parent = parentProcess(*stat).value_or(0);
    if (auto cmdline = readWholeFile(folder / "cmdline")) facts.arguments = commandArguments(*cmdline);
    return facts;
}

RunningApplication LinuxWorkspace::describePackaged(const ProcessFacts& process) const {
    // The id is the application's whether or not its entry is exported where we look.
    const auto path = desktopEntry(*process.packagedAs);
    return describe(process, path ? readDesktopEntry(*path) : std::nullopt, *process.packagedAs);
}

RunningApplication LinuxWorkspace::describe(const ProcessFacts& process, const std::optional<DesktopEntry>& entry,
                                            const std::string& bundleIdentifier) const {
    RunningApplication app;
    app.processIdentifier = process.pid;
    if (!bundleIdentifier.empty()) app.bundleIdentifier = bundleIdentifier;
    if (entry) app.localizedName = entry->localizedName(locale());
    app.isTerminal = entry && entry->isTerminalEmulator;
    if (!app.localizedName) app.localizedName = process.commandName;
    if (!app.localizedName && process.executable) app.localizedName = process.executable->filename().string();
    app.executablePath = process.executable;
    return app;
}

RunningApplication LinuxWorkspace::describeChosen(const ProcessFacts& process, const DesktopEntries& known,
                                                  const std::optional<WindowClass>& windowClass,
                                                  const std::optional<std::string>& applicationId) const {
    // The compositor's app id names the window's entry: a terminal and its server share one
    // executable, and only the window says which of them it is.
    if (applicationId)
        if (auto entry = known.forApplicationId(*applicationId)) return describe(process, entry, entry->identifier);
    // The launch entry, the window's class, the executable: the first that stands best decides,
    // so a program launched from its own settings dialog's entry is still the program.
    std::optional<DesktopEntry> chosen;
    std::string identifier;
    bool found = false;
    auto consider = [&](std::optional<DesktopEntry> entry, std::string id) {
        if (found && (entry ? entry->standing() : 0) >= (chosen ? chosen->standing() : 0)) return;
        found = true;
        identifier = std::move(id);
        chosen = std::move(entry);
    };
    if (process.launchedFrom) {
        // The entry may be outside the search path (a program's own launcher), so it is read where it is.
        consider(readDesktopEntry(*process.launchedFrom), process.launchedFrom->stem().string());
    }
    if (windowClass)
        if (auto entry = known.forWindowClass(windowClass->instance, windowClass->className))
            consider(entry, entry->identifier);
    if (process.executable)
        if (auto entry = known.forExecutable(*process.executable, process.arguments))
            consider(entry, entry->identifier);
    return describe(process, chosen, identifier);
}

std::optional<RunningApplication> LinuxWorkspace::application(ProcessID pid,
                                                              const std::optional<WindowClass>& windowClass,
                                                              const std::optional<std::string>& applicationId) const {
    if (pid <= 0) return std::nullopt;
    const auto process = readProcess(std::to_string(pid));
    if (!process) return std::nullopt;
    if (process->packagedAs) return describePackaged(*process);
    return describeChosen(*process, *entries(), windowClass, applicationId);
}

std::optional<RunningApplication> LinuxWorkspace::programApplication(ProcessID pid, const fs::path& executable) {
    expectOffMainThread("looking up a program's desktop entry");
    if (!executable.is_absolute()) return std::nullopt;
    const auto known = entries();
    // An interpreter or editor run in a terminal is not the application its menu entry opens.
    auto inTerminal = [&](const std::optional<std::string>& identifier) {
        const auto entry = identifier ? known->entry(*identifier) : std::nullopt;
        return entry && entry->terminal;
    };
    // The process itself, while it still runs that program: its launch entry and arguments count.
    if (pid > 0)
        if (auto process = readProcess(std::to_string(pid)); process && process->executable == executable) {
            auto application = process->packagedAs ? describePackaged(*process)
                                                   : describeChosen(*process, *known, std::nullopt, std::nullopt);
            if (!application.bundleIdentifier || inTerminal(application.bundleIdentifier)) return std::nullopt;
            return application;
        }
    const auto entry = known->forExecutable(executable);
    if (!entry || entry->terminal) return std::nullopt;
    ProcessFacts gone;
    gone.pid = pid;
    gone.executable = executable;
    return describe(gone, entry, entry->identifier);
}

std::optional<RunningApplication> LinuxWorkspace::frontmostApplication() { return std::nullopt; }

std::vector<RunningApplication> LinuxWorkspace::runningApplications() {
    // Every process and every desktop entry: tens of milliseconds on a busy desktop.
    expectOffMainThread("the running applications");
    std::map<ProcessID, ProcessFacts> processes;
    std::error_code error;
    for (fs::directory_iterator it(procRoot_, error), end; !error && it != end; it.increment(error))
        if (auto process = readProcess(it->path().filename().string())) processes.emplace(process->pid, *process);

    const auto known = entries();
    std::vector<RunningApplication> result;
    for (const auto& [pid, process] : processes) {
        if (process.packagedAs) {
            if (auto parent = processes.find(process.parent);
                parent != processes.end() && parent->second.packagedAs == process.packagedAs)
                continue;
            result.push_back(describePackaged(process));
            continue;
        }
        if (process.launchedFrom) {
            result.push_back(describeChosen(process, *known, std::nullopt, std::nullopt));
            continue;
        }
        if (!process.executable) continue;
        if (auto parent = processes.find(process.parent);
            parent != processes.end() && parent->second.executable == process.executable)
            continue;
        if (auto entry = known->forExecutable(*process.executable, process.arguments))
            result.push_back(describe(process, entry, entry->identifier));
    }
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

namespace {

InstalledApplication installed(const DesktopEntry& entry, const std::string& locale) {
    return {entry.identifier, entry.localizedName(locale).value_or(entry.identifier), entry.icon};
}

}  // namespace

std::vector<InstalledApplication> LinuxWorkspace::installedApplications() {
    const auto known = entries();
    const auto language = locale();
    std::vector<InstalledApplication> result;
    for (const auto& entry : known->all())
        if (entry.isApplication && !entry.noDisplay) result.push_back(installed(entry, language));
    std::stable_sort(result.begin(), result.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return result;
}

std::optional<InstalledApplication> LinuxWorkspace::installedApplication(const std::string& bundleIdentifier) {
    const auto path = desktopEntry(bundleIdentifier);
    if (!path) return std::nullopt;
    const auto entry = readDesktopEntry(*path);
    if (!entry) return std::nullopt;
    return installed(*entry, locale());
}

void LinuxWorkspace::launchApplication(const std::string& bundleIdentifier, bool, LaunchCompletion completion) {
    auto entry = desktopEntry(bundleIdentifier);
    if (!entry) {
        dispatch_([completion = std::move(completion)]() {
            if (completion) completion(std::unexpected(WorkspaceError{WorkspaceError::Kind::notInstalled, {}}));
        });
        return;
    }
    const auto read = readDesktopEntry(*entry);
    RunningApplication launched{0, bundleIdentifier, read ? read->localizedName(locale()) : std::nullopt, false};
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
    dispatch_([report = openFailureReporter(), run = run_, request = std::move(request), scheme = url.scheme(),
               urlIsPublic]() {
        auto result = run(request);
        if (succeeded(result)) return;
        report("Nothing could open the link", openerFailure(result));
        if (urlIsPublic)
            workspaceLog().error("xdg-open could not open a {public} URL: {public}", scheme, failureText(result));
        else
            workspaceLog().error("xdg-open could not open a {public} URL: {}", scheme, failureText(result));
    });
    return true;
}

std::optional<std::string> LinuxWorkspace::applicationToOpen(const URL& url) {
    const std::string scheme = url.scheme();
    if (scheme.empty()) return std::nullopt;
    const auto result = run_(ProcessRequest{.executable = "xdg-mime",
                                            .arguments = {"query", "default", "x-scheme-handler/" + scheme},
                                            .timeout = seconds(10)});
    // Without xdg-utils nothing opens a URL at all.
    if (!succeeded(result)) return std::nullopt;
    std::string entry = result->standardOutput;
    while (!entry.empty() && std::isspace(static_cast<unsigned char>(entry.back()))) entry.pop_back();
    if (!entry.ends_with(".desktop")) return std::nullopt;
    entry.resize(entry.size() - std::string_view(".desktop").size());
    // A default that names a removed program opens nothing.
    if (!desktopEntry(entry)) return std::nullopt;
    return entry;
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
    // Where the item is, for the user to find it without one (a file just saved, say).
    std::string where = "No file manager could show it";
    if (paths.size() == 1)
        where = "\u201C" + paths.front().filename().string() + "\u201D is in " + paths.front().parent_path().string() +
                "; no file manager could show it";
    dispatch_([report = openFailureReporter(), run = run_, showItems = std::move(showItems),
               openFolder = std::move(openFolder), where]() {
        if (succeeded(run(showItems))) return;
        auto result = run(openFolder);
        if (succeeded(result)) return;
        workspaceLog().error("No file manager could show the item: {public}", failureText(result));
        report(where, openerFailure(result));
    });
    return true;
}

bool LinuxWorkspace::showFolder(const fs::path& folder) {
    // A path that is not a folder could name a program or a desktop entry: nothing opens it.
    std::error_code error;
    if (folder.empty() || !fs::is_directory(folder, error)) return false;
    std::string uri = URL::fileURL(folder.string()).absoluteString();
    if (!uri.ends_with('/')) uri += '/';
    ProcessRequest showFolders{
        .executable = "busctl",
        .arguments = {"--user", "call", "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                      "org.freedesktop.FileManager1", "ShowFolders", "ass", "1", uri, ""},
        .timeout = seconds(10)};
    ProcessRequest openFolder{.executable = "xdg-open", .arguments = {uri}};
    dispatch_([report = openFailureReporter(), run = run_, showFolders = std::move(showFolders),
               openFolder = std::move(openFolder), folder]() {
        if (succeeded(run(showFolders))) return;
        // The opener's handler for a folder is the file manager; checked again, as the folder may
        // have been replaced while the bus was asked.
        std::error_code stillThere;
        if (!fs::is_directory(folder, stillThere)) return;
        auto result = run(openFolder);
        if (succeeded(result)) return;
        workspaceLog().error("No file manager could show the folder: {public}", failureText(result));
        report("No file manager could show the folder", openerFailure(result));
    });
    return true;
}

bool LinuxWorkspace::terminate(ProcessID pid) {
    // The polite request goes to a program's windows, which only a window system can reach: a
    // signal would be the forced quit, which nobody asked for.
    (void)pid;
    return false;
}

std::optional<ProcessID> LinuxWorkspace::windowManagerProcess() {
    expectOffMainThread("asking for the compositor's process");
    const auto connection = wayland::Connection::session();
    if (!connection) return std::nullopt;
    const auto pid = connection->compositorProcess();
    return pid ? std::optional<ProcessID>(static_cast<ProcessID>(*pid)) : std::nullopt;
}

ProcessID LinuxWorkspace::ownProcessIdentifier() { return static_cast<ProcessID>(::getpid()); }

bool LinuxWorkspace::isRunning(ProcessID pid) {
    if (pid <= 0) return false;
    std::error_code error;
    return fs::is_directory(procRoot_ / std::to_string(pid), error);
}

std::vector<WindowInfo> LinuxWorkspace::onScreenWindows() { return {}; }

}  // namespace pellory::platform
