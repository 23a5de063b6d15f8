#include "MonitorKit/LocalServers.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <unordered_map>

#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/dispatch/MainThreadGuard.h"
#include "PlatformKit/process/ParentProcess.h"
#include "PlatformKit/process/PidSignal.h"
#include "PlatformKit/process/ProcessStartTime.h"
#include "PlatformKit/process/ProcessTable.h"
#include "PlatformKit/system/PackageOwnership.h"
#include "PlatformKit/system/ProcessOrigin.h"
#include "PlatformKit/workspace/Workspace.h"

namespace pellory {

namespace {

std::string lowercased(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool isWordCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// "go" is too short to find inside other words ("google", "cargo", "mongo"), so it must stand as
// a word of its own.
bool containsWord(const std::string& text, std::string_view word) {
    for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        const bool startsWord = at == 0 || !isWordCharacter(text[at - 1]);
        const auto after = at + word.size();
        const bool endsWord = after == text.size() || !isWordCharacter(text[after]);
        if (startsWord && endsWord) return true;
    }
    return false;
}

std::string joinedPorts(const std::vector<std::uint16_t>& ports) {
    std::string text;
    for (const auto port : ports) {
        if (!text.empty()) text += ", ";
        text += std::to_string(port);
    }
    return text;
}

bool equalIgnoringCase(const std::string& a, const std::string& b) { return lowercased(a) == lowercased(b); }

}  // namespace

std::string LocalServer::portList() const { return joinedPorts(ports); }

std::string LocalServer::portsFreeSentence() const {
    if (ports.size() == 1) return "Port " + portList() + " is free.";
    return "Ports " + portList() + " are free.";
}

std::string LocalServer::refusalReason() const {
    if (const auto app = owningApp()) {
        if (!equalIgnoringCase(*app, name))
            return name + " is part of " + *app + ". Quitting " + *app + " stops it too.";
        return name + " is an app, not something started in a terminal. Quitting " + *app + " stops it.";
    }
    if (!isServiceManaged) return name + " did not respond to a request to quit.";
    return "The system started this one and will start it again, so stopping it here does not keep it away.";
}

std::string LocalServer::refusalAdvice(bool afterForceStop) const {
    if (afterForceStop) return "It did not go even when ended outright. Stop it where it was started.";
    if (!owningApp() && isServiceManaged) {
        return "Force Stop ends it now, but the system starts it again within a second. Turning the service off "
               "where it was set up — systemctl --user stop, or disabling its unit — is what leaves the port free.";
    }
    return "Force Stop ends it immediately, without letting it finish what it was writing.";
}

std::optional<std::string> LocalServer::restartedBy() const {
    if (auto app = owningApp()) return app;
    if (isServiceManaged) return "The system";
    if (parentName && !parentName->empty()) return parentName;
    return std::nullopt;
}

std::string LocalServer::kind(const std::string& name, const std::vector<std::uint16_t>& ports) {
    static constexpr std::pair<std::string_view, std::string_view> names[] = {
        {"node", "Node.js"},    {"deno", "Deno"},           {"bun", "Bun"},
        {"python", "Python"},   {"ruby", "Ruby"},           {"php", "PHP"},
        {"java", "Java"},       {"dotnet", ".NET"},         {"mongod", "MongoDB"},
        {"go", "Go"},           {"caddy", "Caddy"},         {"nginx", "nginx"},
        {"httpd", "Apache"},    {"postgres", "PostgreSQL"}, {"mysqld", "MySQL"},
        {"mariadb", "MariaDB"}, {"redis", "Redis"},         {"memcached", "Memcached"},
        {"docker", "Docker"},   {"ollama", "Ollama"},
    };
    // Never destroyed: a scan on a worker thread may still read it while the program exits.
    static const auto& portLabels = *new const std::map<std::uint16_t, std::string_view>{
        {80, "HTTP"},       {443, "HTTPS"},       {3000, "Web app"},    {3001, "Web app"}, {4200, "Web app"},
        {5173, "Web app"},  {8000, "Web app"},    {8080, "Web app"},    {8081, "Web app"}, {9000, "Web app"},
        {1313, "Web app"},  {5000, "Web app"},    {5432, "PostgreSQL"}, {3306, "MySQL"},   {6379, "Redis"},
        {27017, "MongoDB"}, {11211, "Memcached"},
    };
    const std::string lower = lowercased(name);
    for (const auto& [needle, label] : names) {
        const bool found = needle == "go" ? containsWord(lower, needle) : lower.find(needle) != std::string::npos;
        if (found) return std::string(label);
    }
    for (const auto port : ports) {
        if (const auto it = portLabels.find(port); it != portLabels.end()) return std::string(it->second);
    }
    return "TCP";
}

std::optional<std::string> LocalServer::owningAppOf(const std::string& executablePath) {
    std::vector<std::string> pieces;
    std::size_t at = 0;
    while (at < executablePath.size()) {
        const auto end = std::min(executablePath.find('/', at), executablePath.size());
        if (end > at) pieces.push_back(executablePath.substr(at, end - at));
        at = end + 1;
    }
    if (executablePath.starts_with("/snap/") && pieces.size() >= 3) return pieces[1];
    return std::nullopt;
}

namespace LocalServers {

std::vector<LocalServer> listening(std::optional<std::int32_t> excluding, const ListingSources& sources) {
    platform::expectOffMainThread("Listing every process's listening sockets");
    const auto& root = sources.root;
    const auto sockets = platform::listeningTcpSockets(root);
    if (sockets.empty()) return {};
    std::unordered_map<std::uint64_t, std::uint16_t> portOfInode;
    for (const auto& socket : sockets) portOfInode.emplace(socket.inode, socket.port);

    auto packages = sources.packages ? sources.packages : std::make_shared<platform::system::PackageOwnership>(root);
    const auto user = sources.user.value_or(platform::currentUserId());
    auto applicationName = sources.applicationName;
    if (!applicationName && root == "/")
        applicationName = [](std::int32_t pid, const std::string& path) -> std::optional<std::string> {
            const auto workspace = platform::installedWorkspace();
            if (!workspace || path.empty()) return std::nullopt;
            const auto application = workspace->programApplication(pid, path);
            if (!application || !application->localizedName || application->localizedName->empty()) return std::nullopt;
            return application->localizedName;
        };
    std::vector<LocalServer> servers;
    for (const pid_t pid : platform::listProcesses(root)) {
        if (excluding && pid == *excluding) continue;
        if (platform::processOwner(pid, root) != user) continue;
        std::vector<std::uint16_t> ports;
        for (const auto inode : platform::socketInodes(pid, root)) {
            if (const auto it = portOfInode.find(inode); it != portOfInode.end()) ports.push_back(it->second);
        }
        if (ports.empty()) continue;
        std::sort(ports.begin(), ports.end());
        ports.erase(std::unique(ports.begin(), ports.end()), ports.end());

        const auto started = platform::processStartTime(pid, root);
        const auto parent = platform::parentProcessId(pid, root);
        if (!started || !parent) continue;  // gone while it was read
        LocalServer server;
        server.pid = pid;
        server.name = platform::processProgramName(pid, root);
        server.executablePath = platform::executablePath(pid, root);
        server.ports = std::move(ports);
        server.startedAt = static_cast<double>(*started);
        server.parentPID = *parent;
        if (auto parentName = platform::processProgramName(*parent, root); !parentName.empty())
            server.parentName = parentName;
        const auto origin = platform::system::processOrigin(pid, server.executablePath, *packages, root);
        server.isPackaged = origin.isPackaged;
        server.isServiceManaged = origin.isServiceManaged;
        if (applicationName) server.application = applicationName(pid, server.executablePath);
        servers.push_back(std::move(server));
    }
    std::stable_sort(servers.begin(), servers.end(),
                     [](const LocalServer& a, const LocalServer& b) { return a.ports.front() < b.ports.front(); });
    return servers;
}

}  // namespace LocalServers

namespace Uptime {

std::string describe(double secondsAgo) {
    if (!std::isfinite(secondsAgo) || secondsAgo < 0) return "just now";
    const auto s = static_cast<long long>(std::min(secondsAgo, 9.0e15));
    if (s < 60) return std::to_string(s) + "s";
    if (s < 3600) return std::to_string(s / 60) + "m";
    if (s < 86400) {
        const auto h = s / 3600;
        const auto m = (s % 3600) / 60;
        return m == 0 ? std::to_string(h) + "h" : std::to_string(h) + "h " + std::to_string(m) + "m";
    }
    const auto d = s / 86400;
    const auto h = (s % 86400) / 3600;
    return h == 0 ? std::to_string(d) + "d" : std::to_string(d) + "d " + std::to_string(h) + "h";
}

}  // namespace Uptime

ProcessControl ProcessControl::live() {
    ProcessControl control;
    control.signal = [](std::int32_t pid, double startedAt, int signal) {
        return platform::signalProcess(pid, static_cast<std::int64_t>(startedAt), signal);
    };
    control.identity = [](std::int32_t pid) -> std::optional<ProcessIdentityReading> {
        const auto started = platform::processStartTime(pid);
        auto name = platform::processProgramName(pid);
        if (!started || name.empty()) return std::nullopt;
        return ProcessIdentityReading{.startedAt = static_cast<double>(*started), .name = std::move(name)};
    };
    // One ownership cache for the program's life: the lists are searched once per executable.
    auto packages = std::make_shared<platform::system::PackageOwnership>();
    control.listening = [packages] {
        return LocalServers::listening(platform::currentProcessId(), {.packages = packages});
    };
    control.wait = [](platform::Duration duration, std::function<void()> then) {
        return platform::mainQueue().asyncAfter(duration, std::move(then));
    };
    control.queue = std::make_shared<platform::WorkQueue>("com.veskor.pellory.servers", platform::Qos::utility);
    return control;
}

}  // namespace pellory
